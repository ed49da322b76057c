/*
 * Checks the environment on its own, without parsing or compiling rules. The tests enter Head
 * patterns under names and then look at what lookup returns, what the arena entries hold and which
 * error text define gives. Head and DummyParser have different debug names, which shows whether a
 * placeholder has been filled.
 */
#include "lint/youjiyougo_dsl/environment.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "lint/youjiyougo_parser/patterns.hpp"

namespace youjiyougo_dsl {
namespace {

namespace yp = youjiyougo_parser;

Id add_head(Environment& env) { return env.arena().add(std::make_shared<const yp::Head>()); }

// Maps success to an empty string, so one comparison covers both outcomes and a failed check
// prints the message.
std::string define_error(Environment& env, const NameScope& scope, const std::string& name, Id id) {
  auto defined = env.define(scope, name, id);
  return defined ? "" : defined.error().display();
}

TEST(Environment, LookupOrderAndScopes) {
  Environment env(7);
  const Id global = add_head(env);
  const Id local = add_head(env);
  ASSERT_EQ(define_error(env, NameScope::global(), "x", global), "");
  const NameScope a = env.open_local_scope("A");
  const NameScope b = env.open_local_scope(std::nullopt);
  EXPECT_EQ(a, NameScope::local(0));
  EXPECT_EQ(b, NameScope::local(1));
  EXPECT_EQ(b.text(), "Local(1)");
  EXPECT_EQ(NameScope::global().text(), "Global");

  // Scope A has no x of its own yet, so the lookup falls through to the global one.
  EXPECT_EQ(env.lookup(a, "x"), global);
  ASSERT_EQ(define_error(env, a, "x", local), "");
  EXPECT_EQ(env.lookup(a, "x"), local);   // a local definition hides the global one
  EXPECT_EQ(env.lookup(b, "x"), global);  // other sets' locals are never visible
  EXPECT_EQ(env.lookup(NameScope::global(), "x"), global);
  EXPECT_FALSE(env.lookup(a, "y"));
}

TEST(Environment, PlaceholdersAreFilledByTheFirstDefinition) {
  Environment env(3);
  const NameScope a = env.open_local_scope("A");
  const Id placeholder = env.reserve("p", SourceSpan{5, 6, 1, 6});
  // The placeholder is the first entry of arena 3, hence index 0.
  EXPECT_EQ(placeholder, (Id{0, 3}));
  EXPECT_EQ(env.lookup(a, "p"), placeholder);  // pending wins over everything
  ASSERT_EQ(env.pending().size(), 1u);
  EXPECT_EQ(env.arena().get(placeholder)->debug(), "DummyParser");

  const Id real = add_head(env);
  ASSERT_EQ(define_error(env, a, "p", real), "");
  EXPECT_TRUE(env.pending().empty());
  // Both entries hold the same object.
  EXPECT_EQ(env.arena().handle(placeholder), env.arena().handle(real));
  // With the pending entry gone, the name leads to the defined Id, no longer to the placeholder.
  EXPECT_EQ(env.lookup(a, "p"), real);

  // A second definition in the same scope is refused; the first stays.
  const Id other = add_head(env);
  EXPECT_EQ(define_error(env, a, "p", other), "Environment error: Variable p already exists in A");
  EXPECT_EQ(env.lookup(a, "p"), real);
}

TEST(Environment, DefineErrors) {
  Environment env(1);
  const Id id = add_head(env);
  // No local scope is open yet, so even index 0 is out of range.
  EXPECT_EQ(define_error(env, NameScope::local(0), "x", id),
            "Environment error: Local scope index out of bounds");
  env.open_local_scope(std::nullopt);
  ASSERT_EQ(define_error(env, NameScope::local(0), "x", id), "");
  // The scope was opened without a label, so the message falls back on the scope's text form.
  EXPECT_EQ(define_error(env, NameScope::local(0), "x", id),
            "Environment error: Variable x already exists in Local(0)");
  ASSERT_EQ(define_error(env, NameScope::global(), "x", id), "");
  EXPECT_EQ(define_error(env, NameScope::global(), "x", id),
            "Environment error: Variable x already exists in Global");

  // An Id of another arena, for a pending name, is refused; the placeholder is no longer pending.
  env.reserve("q", {});
  // Index 0 exists in this arena, so it is the arena id 99 that gets the Id refused. The name has
  // to be pending, because define checks Ids only when it fills a placeholder.
  EXPECT_EQ(define_error(env, NameScope::global(), "q", Id{0, 99}),
            "Environment error: Parser not found in arena");
  EXPECT_TRUE(env.pending().empty());
}

// A's entry receives the dummy that B's placeholder holds at that moment. Filling B later replaces
// only B's entry, so A still shows the dummy: entries are copied, not linked.
TEST(Environment, FillingCopiesTheHandleItFinds) {
  Environment env(2);
  const Id b_placeholder = env.reserve("B", {});
  const Id a_placeholder = env.reserve("A", {});
  // A is defined as nothing but a use of B, still pending.
  ASSERT_EQ(define_error(env, NameScope::global(), "A", b_placeholder), "");
  const Id b = add_head(env);
  ASSERT_EQ(define_error(env, NameScope::global(), "B", b), "");
  EXPECT_EQ(env.arena().get(b_placeholder)->debug(), "Head");
  EXPECT_EQ(env.arena().get(a_placeholder)->debug(), "DummyParser");
}

TEST(Environment, ArenaIdsAreDistinctAndTakeArenaKeepsTheId) {
  // Only distinctness is checked, not the values, because the counter is shared by the whole
  // process.
  const uint32_t first = next_arena_id();
  const uint32_t second = next_arena_id();
  EXPECT_NE(first, second);
  Environment env(second);
  add_head(env);
  const Arena taken = env.take_arena();
  EXPECT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken.id(), second);
  EXPECT_EQ(env.arena().size(), 0u);
  EXPECT_EQ(env.arena().id(), second);
}

}  // namespace
}  // namespace youjiyougo_dsl

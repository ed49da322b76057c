/*
 * Turns the patterns of an arena into a graph and reports the objects that can come back to
 * themselves without a token in between. Building the graph gives one node per distinct object,
 * with its children and a rule for matching the empty span. A fixpoint then settles which nodes
 * are nullable, and from that follow the edges that stay at one token position. Strongly connected
 * components over those edges give the result. The steps must run in that order, as the edges of a
 * sequence depend on the finished nullable flags.
 */
#include "lint/youjiyougo_dsl/left_recursion.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "lint/youjiyougo_parser/patterns.hpp"

namespace youjiyougo_dsl {
namespace {

namespace yp = youjiyougo_parser;

// When a pattern may match the empty span, judged from its children.
enum class Nullable : uint8_t { Never, Always, AllChildren, AnyChild, FirstChild };

struct Node {
  Nullable nullable = Nullable::Never;
  bool sequential = false;       // children after the first one that consumes start later
  std::vector<size_t> children;  // node indices, in the pattern's order
};

class Graph {
 public:
  // Nodes for the whole arena are made first, then described. The second loop reads nodes_.size()
  // afresh each round, so a node first met as a child would be described too.
  explicit Graph(const yp::Arena& arena) : arena_(arena) {
    for (uint64_t i = 0; i < arena.size(); ++i) node_of(yp::Id{i, arena.id()});
    for (size_t n = 0; n < nodes_.size(); ++n) describe(n);
  }

  std::unordered_set<const yp::Parser*> on_cycles() {
    compute_nullable();
    return strongly_connected_cycles();
  }

 private:
  // The node of the object behind `id`; placeholders that were filled share their object.
  size_t node_of(yp::Id id) {
    const yp::Parser* parser = arena_.get(id);
    if (parser == nullptr) return npos;
    // The index offered is objects_.size() before the push, so a new object gets the next free
    // slot. objects_ and nodes_ must grow together, because one index serves both.
    auto [it, inserted] = index_.try_emplace(parser, objects_.size());
    if (inserted) {
      objects_.push_back(parser);
      nodes_.emplace_back();
    }
    return it->second;
  }

  void add_children(size_t n, const std::vector<yp::Id>& ids) {
    for (const yp::Id id : ids) {
      // The child index is computed before nodes_[n] is touched: node_of may grow nodes_, and a
      // reference taken earlier would dangle.
      if (const size_t c = node_of(id); c != npos) nodes_[n].children.push_back(c);
    }
  }

  void describe(size_t n) {
    const yp::Parser* p = objects_[n];
    // A type not named below keeps Never and has no children, so it counts as a leaf that
    // consumes.
    Nullable rule = Nullable::Never;
    if (const auto* seq = dynamic_cast<const yp::Sequence*>(p)) {
      rule = Nullable::AllChildren;
      nodes_[n].sequential = true;
      add_children(n, seq->children());
    } else if (const auto* choice = dynamic_cast<const yp::Choice*>(p)) {
      rule = Nullable::AnyChild;
      add_children(n, choice->alternatives());
    } else if (const auto* all = dynamic_cast<const yp::LogicalAnd*>(p)) {
      rule = Nullable::AllChildren;
      add_children(n, all->children());
    } else if (const auto* repeat = dynamic_cast<const yp::Repeat*>(p)) {
      // The child is an edge even when min is 0: the empty match makes the repeat nullable, but
      // the child is still reached at the start position.
      rule = repeat->min() == 0 ? Nullable::Always : Nullable::FirstChild;
      add_children(n, {repeat->child()});
    } else if (const auto* wrapper = dynamic_cast<const yp::ModeWrapper*>(p)) {
      rule = Nullable::FirstChild;
      add_children(n, {wrapper->parser()});
    } else if (const auto* layer = dynamic_cast<const yp::ConvertLayer*>(p)) {
      rule = Nullable::FirstChild;
      add_children(n, {layer->parser()});
    } else if (const auto* negation = dynamic_cast<const yp::LogicalNot*>(p)) {
      add_children(n, {negation->child()});  // always takes one token
    } else if (dynamic_cast<const yp::Head*>(p) || dynamic_cast<const yp::Tail*>(p)) {
      rule = Nullable::Always;
    }
    // With no children there is nothing to count down in compute_nullable, so an empty conjunction
    // has to be seeded as nullable here.
    if (rule == Nullable::AllChildren && nodes_[n].children.empty()) rule = Nullable::Always;
    nodes_[n].nullable = rule;
  }

  // Least fixpoint of "may match the empty span", by a work list over the parent edges.
  void compute_nullable() {
    nullable_.assign(nodes_.size(), false);
    std::vector<size_t> missing(nodes_.size(), 0);  // Sequence: children not yet nullable
    std::vector<std::vector<std::pair<size_t, size_t>>> parents(nodes_.size());
    std::vector<size_t> work;
    for (size_t n = 0; n < nodes_.size(); ++n) {
      const Node& node = nodes_[n];
      // Parent edges keep duplicates: a sequence that lists one child twice gets two entries, and
      // the two decrements match the count of 2 in `missing`.
      for (size_t k = 0; k < node.children.size(); ++k) parents[node.children[k]].push_back({n, k});
      missing[n] = node.children.size();
      if (node.nullable == Nullable::Always) {
        nullable_[n] = true;
        work.push_back(n);
      }
    }
    while (!work.empty()) {
      const size_t c = work.back();
      work.pop_back();
      for (const auto& [p, position] : parents[c]) {
        // A node is flagged when it is pushed, so it enters the work list at most once and the
        // loop ends even on cyclic graphs.
        if (nullable_[p]) continue;
        const Nullable rule = nodes_[p].nullable;
        // For a sequence of two nullable children, `missing` goes from 2 to 1 to 0, and the parent
        // turns nullable on the second. Nodes that depend solely on each other are never reached
        // and stay false.
        const bool now = rule == Nullable::AnyChild ||
                         (rule == Nullable::FirstChild && position == 0) ||
                         (rule == Nullable::AllChildren && --missing[p] == 0);
        if (now) {
          nullable_[p] = true;
          work.push_back(p);
        }
      }
    }
  }

  // The children reached at the position where the node itself starts.
  std::vector<size_t> same_position_children(size_t n) const {
    const Node& node = nodes_[n];
    if (!node.sequential) return node.children;
    std::vector<size_t> out;
    // The first child that must consume is still included, as it starts at the same position. For
    // a nullable a, a consuming b and then c, the result is a and b.
    for (const size_t c : node.children) {
      out.push_back(c);
      if (!nullable_[c]) break;
    }
    return out;
  }

  // Tarjan's algorithm with an explicit stack; a component of several nodes, or a node with an
  // edge to itself, is a cycle.
  std::unordered_set<const yp::Parser*> strongly_connected_cycles() {
    const size_t count = nodes_.size();
    std::vector<std::vector<size_t>> edges(count);
    for (size_t n = 0; n < count; ++n) edges[n] = same_position_children(n);
    std::vector<size_t> order(count, npos), low(count, 0);
    std::vector<bool> on_stack(count, false);
    std::vector<size_t> stack;
    std::unordered_set<const yp::Parser*> result;
    size_t counter = 0;
    struct Frame {
      // `node` is the vertex and `next_edge` the next of its edges to follow, which is what a
      // recursive call would keep in its local state.
      size_t node;
      size_t next_edge;
    };
    for (size_t root = 0; root < count; ++root) {
      if (order[root] != npos) continue;
      std::vector<Frame> frames{{root, 0}};
      order[root] = low[root] = counter++;
      stack.push_back(root);
      on_stack[root] = true;
      while (!frames.empty()) {
        Frame& frame = frames.back();
        const size_t n = frame.node;
        if (frame.next_edge < edges[n].size()) {
          // next_edge is advanced and the node copied to `n` before the push below, since
          // frames.push_back may move the storage that `frame` refers to.
          const size_t c = edges[n][frame.next_edge++];
          // A self edge is recorded here because its component may have one member, which the size
          // test below does not report.
          if (c == n) result.insert(objects_[n]);
          if (order[c] == npos) {
            order[c] = low[c] = counter++;
            stack.push_back(c);
            on_stack[c] = true;
            frames.push_back({c, 0});
          } else if (on_stack[c]) {
            // Nodes off the stack belong to a component already closed, so edges to them must not
            // lower `low`.
            low[n] = std::min(low[n], order[c]);
          }
          continue;
        }
        // Equality means no earlier node on the stack is reachable from n, so n and what lies
        // above it on the stack form one component.
        if (low[n] == order[n]) {
          std::vector<size_t> component;
          size_t member;
          do {
            member = stack.back();
            stack.pop_back();
            on_stack[member] = false;
            component.push_back(member);
          } while (member != n);
          if (component.size() > 1) {
            for (const size_t m : component) result.insert(objects_[m]);
          }
        }
        frames.pop_back();
        if (!frames.empty()) {
          // This is the return step of the recursion: what the child could reach, its parent can
          // reach as well.
          const size_t parent = frames.back().node;
          low[parent] = std::min(low[parent], low[n]);
        }
      }
    }
    return result;
  }

  // Stands both for an id without an object and for a node not yet visited by the cycle search.
  static constexpr size_t npos = static_cast<size_t>(-1);

  const yp::Arena& arena_;
  std::unordered_map<const yp::Parser*, size_t> index_;
  std::vector<const yp::Parser*> objects_;
  std::vector<Node> nodes_;
  std::vector<bool> nullable_;
};

}  // namespace

std::unordered_set<const youjiyougo_parser::Parser*> left_recursive_patterns(
    const youjiyougo_parser::Arena& arena) {
  // The graph is a temporary, while the returned pointers refer to the arena's objects and are of
  // use only while those live.
  return Graph(arena).on_cycles();
}

}  // namespace youjiyougo_dsl

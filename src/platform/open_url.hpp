// Showing an address to the user in a browser.
#pragma once

#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace platform {

// Opens `url` in the user's default browser (xdg-open here), or, when `browser_command` is not
// empty, starts that program with the address as its only argument (an argument vector, never a
// shell). The program gets standard input, output and error only (the first two on /dev/null),
// never another descriptor of this process. Returns once the program has started, without
// waiting for it; an error text when it cannot be started.
base::expected<void, std::string> open_url(std::string_view url,
                                           std::string_view browser_command = {});

// Marks `fd` close-on-exec, for descriptors opened by calls that take no such flag.
void set_close_on_exec(int fd);

}  // namespace platform

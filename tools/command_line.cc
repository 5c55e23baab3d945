/*
 * Turns a command's argument list into names and options in one left-to-right pass, and prints the
 * messages commands end with. Each refusal goes through usage_error, which prints the message and
 * usage line and yields the exit code handed back to the caller.
 */
#include "tools/command_line.h"

#include <cctype>
#include <cstdio>

namespace btrutil {
namespace {

bool same_word(const std::string& word, const char* classic) {
  std::size_t i = 0;
  for (; classic[i] != '\0'; ++i) {
    // The cast keeps bytes above 0x7F from reaching tolower as negative values, which is
    // undefined.
    if (i >= word.size() || std::tolower(static_cast<unsigned char>(word[i])) !=
                                std::tolower(static_cast<unsigned char>(classic[i]))) {
      return false;
    }
  }
  return i == word.size();
}

}  // namespace

bool command_line::has(const char* option) const { return value(option) != nullptr; }

const std::string* command_line::value(const char* option) const {
  const std::string* found = nullptr;
  // No early exit, so that the last of a repeated option wins.
  for (const auto& [name, given] : options) {
    if (name == option) found = &given;
  }
  return found;
}

bool parse_command_line(const command_syntax& syntax, const std::vector<std::string>& args,
                        command_line* out, int* exit_code) {
  *out = {};
  auto refuse = [&](const std::string& message) {
    *exit_code = usage_error(message, syntax.usage);
    return false;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const option* chosen = nullptr;
    for (const option& o : syntax.options) {
      // The classic spelling counts only at its exact position: with classic_after 2 it matches
      // after two names, not after one or three.
      if (a == o.name || (o.classic != nullptr && out->names.size() == o.classic_after &&
                          same_word(a, o.classic))) {
        chosen = &o;
        break;
      }
    }
    if (chosen == nullptr) {
      if (a.size() > 1 && a[0] == '-') return refuse("unknown option '" + a + "'");
      out->names.push_back(a);
      continue;
    }
    std::string value;
    if (chosen->wanted != nullptr) {
      // The next argument is taken even if it begins with '-', unless accepts turns it down.
      if (i + 1 >= args.size() || (chosen->accepts != nullptr && !chosen->accepts(args[i + 1]))) {
        return refuse("'" + a + "' needs " + chosen->wanted);
      }
      value = args[++i];
    }
    // Stored under the syntax's name, so value() finds an option given in its classic spelling
    // too.
    out->options.emplace_back(chosen->name, std::move(value));
  }
  // The bound comes first because takes() shifts a 32-bit value. For takes(2) | takes(4), which is
  // 20, three names give 8, and 20 & 8 is 0: refused.
  if (out->names.size() >= 32 || (syntax.name_counts & takes(out->names.size())) == 0) {
    return refuse(syntax.names_wanted);
  }
  return true;
}

void report(const std::string& message) { std::fprintf(stderr, "btrutil: %s\n", message.c_str()); }

int usage_error(const std::string& message, const char* usage) {
  report(message);
  std::fprintf(stderr, "usage: %s\n", usage);
  return exit_usage;
}

int report_status(const std::string& what, int status, const std::string& reason,
                  const std::string& after) {
  report(what + ": status " + std::to_string(status) + ": " + reason + after);
  return exit_unreadable;
}

int report_status(const std::string& what, const btrieve::error& err, const std::string& after) {
  return report_status(what, err.status, err.reason, after);
}

}  // namespace btrutil

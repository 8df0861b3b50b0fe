/*
 * Runs one command line against the tree: selects a command, parses its flags, then stops at the
 * first outcome that applies, be it an error, help, version text or the handler. Execute and
 * ExecuteDry share this path; the dry run passes no hooks and captures both streams. Errors return
 * 1 and are repeated on stdout.
 */
#include "cli/execute.hpp"

#include <cstdio>

#include "cli/go_parse.hpp"
#include "cli/help.hpp"
#include "cli/parse.hpp"
#include "util/strings.hpp"

namespace cli {

namespace {

struct Output {
  std::string* out = nullptr;  // capture instead of writing when set
  std::string* err = nullptr;
  void stdoutText(const std::string& s) {
    if (out) *out += s;
    else std::fwrite(s.data(), 1, s.size(), stdout);
  }
  void stderrText(const std::string& s) {
    if (err) *err += s;
    else {
      // Buffered stdout goes first, so the two streams keep their order on a shared terminal.
      std::fflush(stdout);
      std::fwrite(s.data(), 1, s.size(), stderr);
    }
  }
};

// hooks is null for a dry run, which then stops before the handler.
int runTree(Command& root, const Args& args, Output& io, const Hooks* hooks, DryRun* dr) {
  Args rest;
  Command* c = findCommand(root, args, &rest);
  if (dr) dr->selected = c;

  // Words left over at the root named no child, so they are an error here; below the root they go
  // on to flag parsing.
  if (c == &root) {
    auto words = commandWords(rest, root);
    if (!words.empty() && !root.children.empty()) {
      std::string msg = "unknown command " + util::goQuote(words[0]) + " for " + util::goQuote(root.path()) +
                        suggestions(root, words[0]);
      io.stderrText("Error: " + msg + "\n");
      io.stderrText("Run '" + root.path() + " --help' for usage.\n");
      io.stdoutText(msg + "\n");
      return 1;
    }
  }

  auto parsed = parseFlags(*c, rest);
  if (!parsed) {
    io.stderrText("Error: " + parsed.error() + "\n");
    io.stderrText(usageText(*c) + "\n");
    io.stdoutText(parsed.error() + "\n");
    return 1;
  }
  Args positional = std::move(*parsed);
  if (dr) dr->positional = positional;
  applyEnvironmentDefaults(*c);
  const Flag* help = c->lookup("help");
  // Both tests matter: --help=false marks the flag changed but leaves its value false, so the
  // command still runs. Coming before the required check, help works without the required flags.
  if (help && help->changed && c->helpFlagValue) {
    io.stdoutText(helpText(*c));
    return 0;
  }
  const Flag* version = c == &root && root.versionText ? c->lookup("version") : nullptr;
  if (version && version->changed && root.versionFlagValue) {
    io.stdoutText(root.versionText());
    return 0;
  }
  if (!c->runnable()) {
    io.stdoutText(helpText(*c));
    return 0;
  }
  // Placed after the help and version exits, so those never trigger it.
  if (hooks && hooks->configure) hooks->configure();
  if (std::string missing = missingRequired(*c); !missing.empty()) {
    io.stderrText("Error: " + missing + "\n");
    io.stderrText(usageText(*c) + "\n");
    io.stdoutText(missing + "\n");
    return 1;
  }
  if (c->isHelpCommand) {
    Args topicRest;
    Command* topic = findCommand(root, positional, &topicRest);
    // The root is also the result for no words at all, so leftover words tell "help nope" from
    // plain "help".
    bool unknown = topic == &root && !commandWords(topicRest, root).empty();
    if (unknown) {
      std::string list = "[";
      for (size_t i = 0; i < positional.size(); ++i) list += (i ? " `" : "`") + positional[i] + "`";
      io.stdoutText("Unknown help topic " + list + "]\n");
      io.stderrText(usageText(root));
    } else {
      io.stdoutText(helpText(*topic));
    }
    return 0;
  }
  if (!hooks) return 0;
  // Text buffered so far must come out before anything the handler writes past stdio.
  std::fflush(stdout);
  if (hooks->starting) hooks->starting(*c);
  return c->run(positional);
}

}  // namespace

int Execute(Command& root, const Args& args, const Hooks& hooks) {
  Output io;
  return runTree(root, args, io, &hooks, nullptr);
}

DryRun ExecuteDry(Command& root, const Args& args) {
  DryRun dr;
  Output io{&dr.out, &dr.err};
  dr.status = runTree(root, args, io, nullptr, &dr);
  return dr;
}

}  // namespace cli

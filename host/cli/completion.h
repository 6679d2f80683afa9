// Shell completion scripts made from the command-line definition itself, so
// that they offer what --help shows and nothing else: `plghost completion
// bash|zsh|fish` prints one, and the build installs what it prints.
#pragma once

#include <string>

namespace CLI {
class App;
}

// Adds the subcommand `completion SHELL` to app; SHELL is stored in shell.
CLI::App *AddCompletionCommand(CLI::App &app, std::string &shell);

// The completion script for shell ("bash", "zsh" or "fish") of the program
// `program` that app defines: its subcommands (one level), their options,
// which of those take a value, the choices of a value or of a positional
// argument checked with CLI::IsMember, and file names for the values whose
// type is CLI11's plain TEXT (or FILE, DIR, PATH) and for positional
// arguments named FILE, DIR or PATH; other values (N, SIZE, URL ...) get no
// suggestions. Hidden options (no group) are left out. An empty string for
// another shell.
std::string CompletionScript(const CLI::App &app, const std::string &program,
                             const std::string &shell);

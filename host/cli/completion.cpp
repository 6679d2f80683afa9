#include "cli/completion.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include <CLI/CLI.hpp>

namespace {

// What a completion script needs to know of one option.
struct OptionModel {
  std::vector<std::string> shorts; // "j", without the dash
  std::vector<std::string> longs;  // "jobs", without the dashes
  std::string help;                // its first clause
  bool takesValue = false;
  bool repeatable = false;
  std::string valueName; // "N", "SIZE", "TEXT" ...
  std::vector<std::string> choices;
  bool files = false;

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const std::string &s : shorts)
      names.push_back("-" + s);
    for (const std::string &l : longs)
      names.push_back("--" + l);
    return names;
  }
};

struct PositionalModel {
  std::string name;
  std::vector<std::string> choices;
  bool files = false;
  bool rest = false; // takes all the words that are left
};

struct CommandModel {
  std::string name; // "" for the program itself
  std::string help;
  std::vector<OptionModel> options;
  std::vector<PositionalModel> positionals;
};

struct ProgramModel {
  std::string name;
  CommandModel top;
  std::vector<CommandModel> commands;
};

// The first clause of a help text, short enough for a completion menu.
std::string Brief(const std::string &help) {
  size_t end = help.size();
  for (const char *stop : {". ", "; ", " (", ": "})
    end = std::min(end, help.find(stop));
  std::string brief = help.substr(0, end);
  if (!brief.empty() && brief.back() == '.')
    brief.pop_back();
  constexpr size_t kMost = 70;
  if (brief.size() > kMost) {
    const size_t space = brief.rfind(' ', kMost - 4);
    brief = brief.substr(0, space == std::string::npos ? kMost - 4 : space) +
            " ...";
  }
  return brief;
}

// Names under which a value is a file name.
bool IsPathName(const std::string &name) {
  return name == "FILE" || name == "DIR" || name == "PATH";
}

// CLI11 shows a value's validators after its type: "TEXT:{auto,ocr,ask}"
// for CLI::IsMember. The type is what comes before the first ":{" (a type
// name may hold colons, as "H1:P1:H2:P2" does), the choices are in the
// braces.
void ReadTypeName(const std::string &typeName, std::string &valueName,
                  std::vector<std::string> &choices, bool &files) {
  const size_t set = typeName.find(":{");
  valueName = typeName.substr(0, set);
  if (set != std::string::npos) {
    const size_t end = typeName.find('}', set);
    std::stringstream items(typeName.substr(set + 2, end - set - 2));
    for (std::string item; std::getline(items, item, ',');) {
      if (!item.empty())
        choices.push_back(item);
    }
  }
  files = choices.empty() && (valueName == "TEXT" || IsPathName(valueName));
}

CommandModel ReadCommand(const CLI::App &app, const std::string &name) {
  CommandModel command;
  command.name = name;
  command.help = Brief(app.get_description());
  for (const CLI::Option *opt : app.get_options()) {
    if (opt->get_group().empty())
      continue; // hidden
    if (!opt->nonpositional()) {
      PositionalModel p;
      p.name = opt->get_name(true);
      std::string valueName;
      ReadTypeName(opt->get_type_name(), valueName, p.choices, p.files);
      // A positional argument is named for what it is (URL, FILE ...).
      p.files = p.choices.empty() && IsPathName(p.name);
      p.rest = opt->get_expected_max() > 1;
      command.positionals.push_back(p);
      continue;
    }
    OptionModel o;
    o.shorts = opt->get_snames();
    o.longs = opt->get_lnames();
    o.help = Brief(opt->get_description());
    o.takesValue = opt->get_items_expected_max() > 0; // 0 for flags
    if (o.takesValue) {
      o.repeatable = opt->get_expected_max() > 1;
      ReadTypeName(opt->get_type_name(), o.valueName, o.choices, o.files);
    }
    command.options.push_back(o);
  }
  return command;
}

ProgramModel ReadProgram(const CLI::App &app, const std::string &program) {
  ProgramModel model;
  model.name = program;
  model.top = ReadCommand(app, "");
  for (const CLI::App *sub :
       app.get_subcommands([](const CLI::App *) { return true; })) {
    if (sub->get_group().empty())
      continue;
    model.commands.push_back(ReadCommand(*sub, sub->get_name()));
  }
  return model;
}

std::string Replace(std::string text, const std::string &from,
                    const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Single quotes for sh, bash and zsh.
std::string ShQuote(const std::string &text) {
  return "'" + Replace(text, "'", "'\\''") + "'";
}

// Single quotes for fish, where a backslash escapes inside them too.
std::string FishQuote(const std::string &text) {
  return "'" + Replace(Replace(text, "\\", "\\\\"), "'", "\\'") + "'";
}

std::string Joined(const std::vector<std::string> &words) {
  std::string line;
  for (const std::string &word : words)
    line += (line.empty() ? "" : " ") + word;
  return line;
}

const char *const kGenerated = " from its command-line definition: do not "
                               "edit.\n";

// --- bash ------------------------------------------------------------------

std::string BashScript(const ProgramModel &m) {
  const std::string &p = m.name;
  const std::string f = "_" + p;
  std::vector<const CommandModel *> all = {&m.top};
  for (const CommandModel &c : m.commands)
    all.push_back(&c);

  std::ostringstream s;
  s << "# bash completion for " << p << ", made by `" << p
    << " completion bash`\n#" << kGenerated << "\n";

  s << "# 0 when option $2 of command $1 (\"\" before any command) takes a "
       "value.\n"
    << f << "_takes_value() {\n    case \"$1 $2\" in\n";
  for (const CommandModel *c : all) {
    std::vector<std::string> patterns;
    for (const OptionModel &o : c->options) {
      if (!o.takesValue)
        continue;
      for (const std::string &name : o.Names())
        patterns.push_back(ShQuote(c->name + " " + name));
    }
    if (!patterns.empty()) {
      s << "        " << Replace(Joined(patterns), " '", "|'")
        << ") return 0 ;;\n";
    }
  }
  s << "    esac\n    return 1\n}\n\n";

  s << "# COMPREPLY: the values of option $2 of command $1 that start with "
       "$3.\n"
    << f << "_value() {\n    case \"$1 $2\" in\n";
  for (const CommandModel *c : all) {
    for (const OptionModel &o : c->options) {
      if (!o.takesValue || (o.choices.empty() && !o.files))
        continue;
      std::vector<std::string> patterns;
      for (const std::string &name : o.Names())
        patterns.push_back(ShQuote(c->name + " " + name));
      s << "        " << Replace(Joined(patterns), " '", "|'") << ") ";
      if (o.files)
        s << f << "_files \"$3\"";
      else
        s << f << "_words \"$3\" " << ShQuote(Joined(o.choices));
      s << " ;;\n";
    }
  }
  s << "    esac\n}\n\n";

  s << "# COMPREPLY: positional argument $2 (from 0) of command $1 that "
       "starts with $3.\n"
    << f << "_positional() {\n    case \"$1\" in\n";
  for (const CommandModel *c : all) {
    if (c->name.empty())
      continue;
    std::string cases;
    for (size_t i = 0; i < c->positionals.size(); ++i) {
      const PositionalModel &pos = c->positionals[i];
      if (pos.choices.empty() && !pos.files)
        continue;
      cases += "                " + (pos.rest ? "*" : std::to_string(i)) +
               ") " + f +
               (pos.files ? "_files \"$3\""
                          : "_words \"$3\" " + ShQuote(Joined(pos.choices))) +
               " ;;\n";
    }
    if (!cases.empty()) {
      s << "        " << ShQuote(c->name) << ")\n"
        << "            case \"$2\" in\n"
        << cases << "            esac ;;\n";
    }
  }
  s << "    esac\n}\n\n";

  s << "# COMPREPLY: the options of command $1 that start with $2.\n"
    << f << "_options() {\n    case \"$1\" in\n";
  for (const CommandModel *c : all) {
    std::vector<std::string> names;
    for (const OptionModel &o : c->options) {
      for (const std::string &name : o.Names())
        names.push_back(name);
    }
    s << "        " << ShQuote(c->name) << ") " << f << "_words \"$2\" "
      << ShQuote(Joined(names)) << " ;;\n";
  }
  s << "    esac\n}\n\n";

  std::vector<std::string> commandNames;
  for (const CommandModel &c : m.commands)
    commandNames.push_back(c.name);

  s << f << "_words() {\n"
    << "    mapfile -t COMPREPLY < <(compgen -W \"$2\" -- \"$1\")\n}\n\n"
    << f << "_files() {\n"
    << "    compopt -o filenames 2>/dev/null\n"
    << "    mapfile -t COMPREPLY < <(compgen -f -- \"$1\")\n}\n\n";

  s << f << "() {\n"
    << "    local cur=${COMP_WORDS[COMP_CWORD]} command=\"\" option=\"\" "
       "word i\n"
    << "    local value=0 positional=0 options=1\n"
    << "    COMPREPLY=()\n"
    << "    # The words before the one completed: the command, the options "
       "and\n"
    << "    # their values (\"--opt=value\" comes as three words: bash "
       "breaks words\n"
    << "    # at \"=\"), and the positional arguments.\n"
    << "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
    << "        word=${COMP_WORDS[i]}\n"
    << "        if [[ $word == = ]]; then\n"
    << "            ((value)) || option=\"\"\n"
    << "            value=1\n"
    << "        elif ((value)); then\n"
    << "            value=0\n"
    << "        elif ((options)) && [[ $word == -- ]]; then\n"
    << "            options=0\n"
    << "        elif ((options)) && [[ $word == -?* ]]; then\n"
    << "            if " << f << "_takes_value \"$command\" \"$word\"; then\n"
    << "                value=1\n"
    << "                option=$word\n"
    << "            fi\n"
    << "        elif [[ -z $command ]]; then\n"
    << "            command=$word\n"
    << "        else\n"
    << "            ((positional++))\n"
    << "        fi\n"
    << "    done\n"
    << "    if [[ $cur == = ]]; then\n"
    << "        ((value)) || option=\"\"\n"
    << "        value=1\n"
    << "        cur=\"\"\n"
    << "    fi\n"
    << "    if ((value)); then\n"
    << "        [[ -z $option ]] || " << f
    << "_value \"$command\" \"$option\" \"$cur\"\n"
    << "    elif ((options)) && [[ $cur == -* ]]; then\n"
    << "        " << f << "_options \"$command\" \"$cur\"\n"
    << "    elif [[ -z $command ]]; then\n"
    << "        " << f << "_words \"$cur\" " << ShQuote(Joined(commandNames))
    << "\n"
    << "    else\n"
    << "        " << f << "_positional \"$command\" \"$positional\" \"$cur\"\n"
    << "    fi\n"
    << "}\n\n"
    << "complete -F " << f << " " << p << "\n";
  return s.str();
}

// --- zsh -------------------------------------------------------------------

// A text inside the brackets of an _arguments entry.
std::string ZshDescription(const std::string &text) {
  return Replace(Replace(Replace(text, "\\", "\\\\"), "[", "\\["), "]", "\\]");
}

// A text between colons of an _arguments or _describe entry.
std::string ZshField(const std::string &text) {
  return Replace(Replace(text, "\\", "\\\\"), ":", "\\:");
}

// What completes a value: its choices, file names, or nothing to offer.
std::string ZshAction(const std::vector<std::string> &choices, bool files) {
  if (!choices.empty())
    return "(" + Joined(choices) + ")";
  return files ? "_files" : " ";
}

// One option as _arguments words, ready for the shell: '(-j --jobs)'{-j+,
// --jobs=}'[help]:N: '.
std::string ZshOption(const OptionModel &o) {
  std::vector<std::string> forms;
  for (const std::string &s : o.shorts)
    forms.push_back("-" + s + (o.takesValue ? "+" : ""));
  for (const std::string &l : o.longs)
    forms.push_back("--" + l + (o.takesValue ? "=" : ""));
  std::string tail = "[" + ZshDescription(o.help) + "]";
  if (o.takesValue) {
    tail += ":" + ZshField(o.files ? "file" : o.valueName) + ":" +
            ZshAction(o.choices, o.files);
  }
  // Offered once, but a repeatable option again and again.
  const std::string prefix = o.repeatable ? "*" : "(" + Joined(o.Names()) + ")";
  if (forms.size() == 1)
    return ShQuote(prefix + forms[0] + tail);
  return ShQuote(prefix) + "{" + Replace(Joined(forms), " ", ",") + "}" +
         ShQuote(tail);
}

std::string ZshPositional(const PositionalModel &pos, size_t index) {
  return ShQuote((pos.rest ? std::string("*") : std::to_string(index + 1)) +
                 ":" + ZshField(pos.name) + ":" +
                 ZshAction(pos.choices, pos.files));
}

std::string ZshScript(const ProgramModel &m) {
  const std::string &p = m.name;
  const std::string f = "_" + p;
  std::ostringstream s;
  s << "#compdef " << p << "\n# zsh completion for " << p << ", made by `" << p
    << " completion zsh`\n#" << kGenerated << "\n";
  s << f << "() {\n"
    << "    local curcontext=$curcontext state state_descr line ret=1\n"
    << "    typeset -A opt_args\n"
    << "    _arguments -C -S \\\n";
  for (const OptionModel &o : m.top.options)
    s << "        " << ZshOption(o) << " \\\n";
  s << "        '1: :->command' \\\n"
    << "        '*:: :->argument' && ret=0\n"
    << "    case $state in\n"
    << "        command)\n"
    << "            local -a commands=(\n";
  for (const CommandModel &c : m.commands)
    s << "                " << ShQuote(ZshField(c.name) + ":" + c.help) << "\n";
  s << "            )\n"
    << "            _describe -t commands " << ShQuote(p + " command")
    << " commands && ret=0\n"
    << "            ;;\n"
    << "        argument)\n"
    << "            curcontext=${curcontext%:*:*}:" << p << "-$words[1]:\n"
    << "            case $words[1] in\n";
  for (const CommandModel &c : m.commands) {
    s << "                " << ShQuote(c.name) << ")\n"
      << "                    _arguments -S";
    for (const OptionModel &o : c.options)
      s << " \\\n                        " << ZshOption(o);
    for (size_t i = 0; i < c.positionals.size(); ++i) {
      s << " \\\n                        "
        << ZshPositional(c.positionals[i], i);
    }
    s << " && ret=0\n                    ;;\n";
  }
  s << "            esac\n"
    << "            ;;\n"
    << "    esac\n"
    << "    return ret\n"
    << "}\n\n"
    << "if [[ $funcstack[1] == " << f << " ]]; then\n"
    << "    " << f << " \"$@\"\n"
    << "else\n"
    << "    compdef " << f << " " << p << "\n"
    << "fi\n";
  return s.str();
}

// --- fish ------------------------------------------------------------------

std::string FishOption(const std::string &head, const OptionModel &o) {
  std::string line = head;
  for (const std::string &s : o.shorts)
    line += " -s " + s;
  for (const std::string &l : o.longs)
    line += " -l " + l;
  if (o.takesValue) {
    if (!o.choices.empty())
      line += " -x -a " + FishQuote(Joined(o.choices));
    else if (o.files)
      line += " -r -F";
    else
      line += " -x";
  }
  return line + " -d " + FishQuote(o.help) + "\n";
}

std::string FishScript(const ProgramModel &m) {
  const std::string &p = m.name;
  std::ostringstream s;
  s << "# fish completion for " << p << ", made by `" << p
    << " completion fish`\n#" << kGenerated << "\n"
    << "complete -c " << p << " -f\n";
  const std::string top = "complete -c " + p + " -n __fish_use_subcommand";
  for (const OptionModel &o : m.top.options)
    s << FishOption(top, o);
  for (const CommandModel &c : m.commands) {
    s << top << " -a " << FishQuote(c.name) << " -d " << FishQuote(c.help)
      << "\n";
  }
  for (const CommandModel &c : m.commands) {
    const std::string head = "complete -c " + p + " -n " +
                             FishQuote("__fish_seen_subcommand_from " + c.name);
    for (const OptionModel &o : c.options)
      s << FishOption(head, o);
    for (const PositionalModel &pos : c.positionals) {
      if (!pos.choices.empty())
        s << head << " -a " << FishQuote(Joined(pos.choices)) << "\n";
      else if (pos.files)
        s << head << " -F\n";
    }
  }
  return s.str();
}

} // namespace

CLI::App *AddCompletionCommand(CLI::App &app, std::string &shell) {
  CLI::App *completion = app.add_subcommand(
      "completion", "Print the completion script for SHELL (bash, zsh or "
                    "fish), made from this command line's definition");
  completion->add_option("SHELL", shell, "bash, zsh or fish")
      ->required()
      ->check(CLI::IsMember({"bash", "zsh", "fish"}));
  return completion;
}

std::string CompletionScript(const CLI::App &app, const std::string &program,
                             const std::string &shell) {
  const ProgramModel model = ReadProgram(app, program);
  if (shell == "bash")
    return BashScript(model);
  if (shell == "zsh")
    return ZshScript(model);
  if (shell == "fish")
    return FishScript(model);
  return "";
}

/*
 * Explains why a command line was refused by rebuilding the option table from the program's help
 * text and walking argv against it. OptionTable reads lines that begin with '-' anywhere, and
 * other lines only inside a usage block, which a line holding "usage:" opens and a blank line
 * closes. usage_problem then checks each argument in order for unknown, ambiguous, valueless or
 * value-lacking options. After the whole line it checks repeats and positional counts, and falls
 * back to a general line when all of these pass.
 */
#include "kivo_compiler/core/usage_problem.hpp"

#include <cctype>
#include <map>
#include <sstream>

namespace kivo {

namespace {

// One option, merged from every help line that names it by either of its names.
struct Option {
  std::string short_name;  // "-c", or empty
  std::string long_name;   // "--c-binaries", or empty
  bool valued = false;
  bool repeats = false;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class OptionTable {
 public:
  explicit OptionTable(const std::string& help) {
    const std::vector<std::string> lines = lines_of(help);
    bool in_usage = false;
    for (const std::string& line : lines) {
      // A line that is empty or all spaces ends a usage block.
      const size_t start = line.find_first_not_of(' ');
      if (start == std::string::npos) {
        in_usage = false;
        continue;
      }
      // Lowercasing first lets "Usage:" and "USAGE:" open the block too; the line holding the word
      // is itself read as a usage line.
      if (lower(line).find("usage:") != std::string::npos) in_usage = true;
      // Indented option lines are recognised even inside a usage block, and they are never read as
      // usage lines.
      if (line[start] == '-') {
        read_option_line(line.substr(start));
      } else if (in_usage) {
        read_usage_line(line);
      }
    }
  }

  // The options a long name (less any "=value") names exactly or as a prefix.
  std::vector<const Option*> by_long(const std::string& name) const {
    std::vector<const Option*> hits;
    for (const Option& o : options_) {
      // An exact match wins even when it is a prefix of other names: given "--c" and
      // "--c-binaries", "--c" picks only the first.
      if (o.long_name == name) return {&o};
      if (!o.long_name.empty() && o.long_name.rfind(name, 0) == 0) hits.push_back(&o);
    }
    return hits;
  }
  const Option* by_short(char c) const {
    for (const Option& o : options_)
      if (o.short_name.size() == 2 && o.short_name[1] == c) return &o;
    return nullptr;
  }

 private:
  // Looks the option up by either name, so that an option named in both an option line and a usage
  // line gets one entry; otherwise a new entry is appended.
  Option& entry(const std::string& short_name, const std::string& long_name) {
    for (Option& o : options_)
      if ((!long_name.empty() && o.long_name == long_name) ||
          (!short_name.empty() && o.short_name == short_name))
        return o;
    options_.push_back({short_name, long_name});
    return options_.back();
  }

  // "-c --c-binaries=<path>    text": the names up to the first double space.
  void read_option_line(const std::string& line) {
    // Without a double space, the whole line counts as names.
    const std::string names = line.substr(0, line.find("  "));
    std::istringstream in(names);
    Option o;
    for (std::string token; in >> token;) {
      // Drops the comma in forms like "-c, --c-binaries".
      if (token.back() == ',') token.pop_back();
      if (token.rfind("--", 0) == 0) {
        const size_t eq = token.find('=');
        // "--c-binaries=<path>" yields the long name "--c-binaries" and marks the option valued.
        o.valued = o.valued || eq != std::string::npos;
        o.long_name = token.substr(0, eq);
      } else if (token[0] == '-') {
        // Only the dash and the first letter are kept, so "-cPATH" names "-c".
        o.short_name = token.substr(0, 2);
      } else {
        o.valued = true;  // "-c PATH"
      }
    }
    Option& e = entry(o.short_name, o.long_name);
    // Names found on this line replace the stored ones, but valued only ever turns on.
    e.short_name = o.short_name;
    e.long_name = o.long_name;
    e.valued = e.valued || o.valued;
  }

  // Long options named only in the usage lines, and which options repeat.
  void read_usage_line(const std::string& line) {
    std::istringstream in(line);
    for (std::string token; in >> token;) {
      bool repeats = false;
      // A trailing "..." marks a repeat; the size test keeps a bare "..." from counting.
      if (token.size() > 3 && token.compare(token.size() - 3, 3, "...") == 0) {
        repeats = true;
        token.resize(token.size() - 3);
      }
      while (!token.empty() && (token.front() == '[' || token.front() == '(')) token.erase(0, 1);
      while (!token.empty() && (token.back() == ']' || token.back() == ')')) token.pop_back();
      std::istringstream alternatives(token);
      // Alternatives such as "(--a|--b=<x>)" are each read on their own.
      for (std::string part; std::getline(alternatives, part, '|');) {
        // Usage lines add only long options; anything shorter than three bytes, "--" included, is
        // skipped.
        if (part.size() < 3 || part.rfind("--", 0) != 0) continue;
        const size_t eq = part.find('=');
        Option& e = entry("", part.substr(0, eq));
        e.valued = e.valued || eq != std::string::npos;
        e.repeats = e.repeats || repeats;
      }
    }
  }

  std::vector<Option> options_;
};

std::string option_name(const Option& o) { return o.long_name.empty() ? o.short_name : o.long_name; }

}  // namespace

std::string usage_problem(const std::string& help, const std::vector<std::string>& argv,
                          const Positionals& positionals) {
  const OptionTable table(help);
  std::vector<std::string> given;
  std::map<const Option*, int> uses;
  bool options_ended = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    // A lone "-", an empty argument, anything not starting with a dash, and everything after "--"
    // count as positionals.
    if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
      given.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg.rfind("--", 0) == 0) {
      // "--c-bin=x" is looked up as "--c-bin", which may be a prefix of a longer name.
      const size_t eq = arg.find('=');
      const std::string name = arg.substr(0, eq);
      const auto hits = table.by_long(name);
      if (hits.empty()) return "unknown option " + name;
      if (hits.size() > 1) {
        std::string names;
        for (const Option* o : hits) names += (names.empty() ? "" : ", ") + o->long_name;
        return "ambiguous option " + name + " (" + names + ")";
      }
      const Option& o = *hits.front();
      if (!o.valued && eq != std::string::npos) return "option " + o.long_name + " takes no value";
      // A valued option given without "=" takes the next argument; ++i consumes it so it is not
      // counted as a positional.
      if (o.valued && eq == std::string::npos && ++i == argv.size())
        return "option " + o.long_name + " needs a value";
      ++uses[&o];
      continue;
    }
    // Each character of a group such as "-dmv" is a short option of its own.
    for (size_t j = 1; j < arg.size(); ++j) {
      const Option* o = table.by_short(arg[j]);
      if (!o) return "unknown option -" + std::string(1, arg[j]);
      ++uses[o];
      if (!o->valued) continue;
      // A valued option at the end of its group takes the next argument; earlier in the group, the
      // rest of the group is its value, as in "-cPATH".
      if (j + 1 == arg.size() && ++i == argv.size())
        return "option " + option_name(*o) + " needs a value";
      break;  // the rest of the group, or the next argument, is the value
    }
  }
  // Repeats are checked only after the whole line, so an unknown option or a missing value
  // anywhere is reported first.
  for (const auto& [o, n] : uses)
    if (n > 1 && !o->repeats) return "option " + option_name(*o) + " is given more than once";
  // Names the first required positional that is missing: with required {"SRC", "OUT"} and one
  // given, the result is "missing OUT".
  if (given.size() < positionals.required.size()) return "missing " + positionals.required[given.size()];
  const size_t most = positionals.required.size() + positionals.optional.size();
  // With 1 required, 1 optional and no more allowed, a third positional is reported as given[2].
  if (!positionals.more && given.size() > most) return "unexpected argument " + given[most];
  // Every part passed its check, so only the combination can be at fault.
  return "these options and arguments do not fit together";
}

std::string usage_error_text(const std::string& prog, const std::string& problem,
                             const std::string& usage) {
  // The usage text is appended as given, with no line feed added after it.
  return prog + ": " + problem + "\n" + usage;
}

}  // namespace kivo

// A script function translated for the node. Built from the 3.7 listing of
// an interpreter function (one instruction record per kept interpreter
// instruction, keyed by interpreter offset) or from a hand-written
// description; compile() lays the records out and returns the node code.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kivo_compiler/instructions/instruction.hpp"
#include "kivo_compiler/listing/record.hpp"
#include "kivo_compiler/py/python.hpp"
#include "kivo_compiler/values/kivo_value.hpp"

namespace kivo {

// A function's listing with the facts the translator needs besides the text.
struct ListingInput {
  std::string text;                    // the 3.7 disassembler's listing
  std::string name;                    // the function's name
  std::optional<std::string> module;   // defining module, if the interpreter reports one
  std::optional<std::string> filename; // code object's file name, "<string>" already mapped
  int num_arguments = 0;               // parameters in the signature
  std::string code_repr;               // repr of the code object, for the debug log
};

class KivoFunc : public KivoValue, public InstructionOwner {
 public:
  static constexpr int TYPE = TC_FUNC;

  // (offset, record) pairs of one chunk of a source line.
  using Chunk = std::vector<std::pair<int, instructions::InstructionPtr>>;
  using Chunks = std::vector<Chunk>;

  // Translates an interpreter function completely, print calls included.
  // A code file name "<string>" stands for the main script, main_script.
  static std::shared_ptr<KivoFunc> from_function(
      const py::Ref& function, const std::optional<std::string>& main_script = std::nullopt);

  // Translates a listing's records directly (the same steps as
  // from_function); input.text is what disassemble() shows.
  static std::shared_ptr<KivoFunc> from_listing(const ListingInput& input,
                                                const std::vector<listing::Record>& records);

  // A hand-written description taken as it is: nothing is translated.
  // Every record of `instructions` is given this function as its owner.
  static std::shared_ptr<KivoFunc> from_description(std::string name, int num_arguments,
                                                    int num_locals,
                                                    InstructionMap instructions = {});

  // Use the factories; public for make_shared and derived kinds.
  KivoFunc() = default;

  // KivoValue
  int type() const override { return TYPE; }
  std::string class_name() const override { return "KivoFunc"; }
  AnyValue unwrap() const override { return self(); }
  // "<KivoFunc name>".
  std::string describe() const override;

  // InstructionOwner
  // "%s, function %s()": module's last component + ".py", else the file
  // name's last path component; then the name.
  std::string text() const override;
  std::optional<std::string> function_name() const override { return name; }
  InstructionMap& instruction_map() override { return instructions; }
  const InstructionMap& instruction_map() const override { return instructions; }
  std::optional<std::string> constant_filename() const override { return filename; }

  // The interpreter's listing of the wrapped function; empty for a
  // description.
  std::string disassemble() const;

  // Fast-space byte (num_arguments + num_locals), then every record's node
  // code in offset order. Every record must have been scanned. Fails with
  // InternalError when the fast space exceeds one byte.
  std::vector<std::uint8_t> compile();

  // Lowest offset whose record starts source line `line`.
  std::optional<int> find_start_of_line(int line) const;
  // Cuts the records from `offset` on into chunks, one value each as far as
  // the rules reach. With stop_on_call the scan ends at the call that closes
  // the statement, and fails when it passes the last record without one.
  Chunks break_line_into_chunks(int offset, bool stop_on_call = false) const;
  // num_chunks times: moves the last chunk's pairs onto the one before.
  static void merge_chunks(Chunks& chunks, int num_chunks = 1);
  // Folds `mod.func` into a load of the global func (see translator.cpp).
  void parse_load_attr(const instructions::InstructionPtr& load_global,
                       const std::string& attrib_name);

  // Print rewriting: every print call left after translation.
  void clean_up_prints();
  // The keyword call just read by the line loop (at offset `call`): print
  // without newline. Returns the offset and record that become the loop's
  // previous record.
  std::pair<int, instructions::InstructionPtr> convert_to_print_no_newline(int num_arguments,
                                                                           int call);

  // The kind of record a 3.7 opcode becomes; nothing for one the node lacks.
  static const instructions::InstructionClass* instruction_class(listing::Op op);

  // Whether a record loads the global print (the start of a print call).
  static bool loads_print(const instructions::Instruction& r);

  // The opcode map shared by every function.
  static const instructions::OpcodeMap& INSTR_CLASSES_DICT();

  py::Ref function;                   // null for a description
  std::optional<std::string> module;  // null for a description until the cache sets it
  std::string name;
  std::optional<std::string> filename;
  int num_arguments = 0;
  int num_locals = 0;
  InstructionMap instructions;
  // (global that held the module, attribute) for every folded attribute call.
  std::vector<std::pair<std::string, std::string>> additional_functions_uncovered;

 private:
  friend class Translator;
  // Translates the records into a new function described by `input`
  // (its text aside).
  static std::shared_ptr<KivoFunc> translate(const ListingInput& input,
                                             const std::vector<listing::Record>& records);
  std::string listing_;                  // the listing as it was given, if given as text
  std::vector<listing::Record> records_;  // else the records it is written from
  int max_line_ = 0;
  // Prints without newline already rewritten: the load of print, the last
  // PRINT_ITEM and the source line. Jumps read later must not land inside.
  struct RewrittenPrint {
    int callee;
    int last_item;
    int line;
  };
  std::vector<RewrittenPrint> no_newline_prints_;
};

using KivoFuncPtr = std::shared_ptr<KivoFunc>;

}  // namespace kivo

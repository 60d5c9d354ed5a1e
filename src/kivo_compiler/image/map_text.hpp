// The texts of the map file and the address finder, from plain records, so
// their layouts are kept apart from how the image builder gathers them.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kivo::image {

struct MapSizes {
  long header = 0, globals = 0, functions = 0, names = 0, constants = 0, data_blob = 0,
       total_size = 0;
};

// One entry of the size report: a function, global or constant of a file.
struct MapItem {
  std::string file;
  std::string name;
  std::string kind;  // "Function", "Global" or "Constant"
  long size = 0;
};

struct MapFunction {
  std::string name;
  long offset = 0;  // in the function segment
  long size = 0;
  std::vector<std::string> lines;  // to_list disassembly of its bytes
};

std::string map_size_summary(const MapSizes& sizes);
// Exported names in character-code order, whatever order they come in.
std::string map_available_rpcs(std::vector<std::string> api);
// Descending size, equal sizes in name order.
std::string map_functions_by_size(const std::vector<MapFunction>& functions);
// "Sizes By File" and "File Contents".
std::string map_files(const std::vector<MapItem>& items);
// Ascending offset.
std::string map_function_instructions(const std::vector<MapFunction>& functions);

// 40 columns: padded, or the first 19 characters, "..." and the last 18.
std::string map_name_field(const std::string& name);

// One node instruction as the finder lists it.
struct ListedInstruction {
  std::optional<int> line_number;  // set when it starts a source line
  long kvi_offset = 0;
  std::string op_code;
  std::optional<long long> number_argument;  // a resolved integer operand
  std::optional<long> target_kvi_offset;     // a resolved jump target
  std::string details;
};

// The listing of one function based at image offset base, marking the
// instruction at mark. source_lines are the file's lines without line ends;
// empty for a function without a source file. Lines are joined with line
// feeds; the text begins with the empty line that opens the first group.
std::string function_listing(const std::vector<std::string>& source_lines,
                             const std::vector<ListedInstruction>& instructions, long base,
                             long mark);

}  // namespace kivo::image

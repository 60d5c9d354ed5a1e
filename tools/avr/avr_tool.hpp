// Shared pieces of our AVR toolchain drivers (iccavr.exe, xlink.exe): they
// translate the node toolchain's command lines into avr-gcc and binutils runs.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace kivo::avr {

// The driver's own name ("iccavr.exe"), used as the prefix of its messages.
extern const char* tool_name;

// Prints "<tool>: <message>" on stderr and ends the program with status 1.
[[noreturn]] void fail(const std::string& message);

// Directory of the running executable (links resolved), so the drivers find
// the package's inc/ and lib/ however they are started.
std::filesystem::path self_dir();

// Runs a program found along PATH, with our stdout and stderr, and waits for
// it. Returns its exit status (128 + signal when killed).
int run(const std::vector<std::string>& argv);

// Maps the node toolchain's processor name (m128rfa1) onto avr-gcc's
// -mmcu value (atmega128rfa1).
std::string mcu_for_cpu(const std::string& cpu);

}  // namespace kivo::avr

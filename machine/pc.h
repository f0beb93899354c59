// The services the program uses from the PC it runs on: I/O ports, interrupt
// vectors, the interrupt flag, software interrupts, the halt instruction and the
// console. Each call goes to the Machine handed over to the program; with none,
// the call ends the process with a message.
#pragma once

#include <cstdint>

namespace pc {

// An interrupt routine as the vector table holds it.
using InterruptRoutine = void (*)();

// I/O port access: one byte to or from one address of the bus.
void outportb(std::uint16_t port, std::uint8_t value);
std::uint8_t inportb(std::uint16_t port);

// Interrupt vectors 0..255.
InterruptRoutine getvect(std::uint8_t vector);
void setvect(std::uint8_t vector, InterruptRoutine routine);

// The interrupt flag (CLI / STI). Both are compiler barriers.
void disable();
void enable();

// INT n: runs vector n's routine as a subroutine with interrupts disabled.
void raiseInterrupt(std::uint8_t vector);

// HLT: waits until the next timer tick has come. It is taken before this returns,
// unless interrupts are disabled or IRQ 0 is in service; then it stays latched.
void waitForInterrupt();

// Console: key test without waiting, key read without echo.
bool kbhit();
int getch();

// Ends the program with a status; exit handlers run.
[[noreturn]] void exitProgram(int status);

// signal(): the program's handling of a signal; returns the previous one. For a
// signal that ends the process the machine's handler stays the process's: it runs
// the program's handler, puts the console back and then ends the process by that
// signal, so SIG_DFL still ends it, with the terminal restored.
using SignalHandler = void (*)(int);
SignalHandler signal(int sig, SignalHandler handler);

// Puts the terminal back as it was before the program ran. Async-signal-safe.
void restoreConsole() noexcept;

}  // namespace pc

// What std::terminate does in the programs: end at once. The program keeps every
// exception inside the function that called the library throwing it, so this runs only
// on a fault; libstdc++'s default would demangle the exception's type name to print it
// to a console that a program of the graphical subsystem does not have, and defining
// that default here keeps its demangler (about 50 KB) out of Orvane.exe.
#include <cstdlib>

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

#include <cstdio>
int main () { std::puts ("usage: netlist FILE"); return 0; }

// The program whose compile makes the test programs' precompiled headers
// (cmake/Brenmoor.cmake); it is built, never run.
int main() { return 0; }

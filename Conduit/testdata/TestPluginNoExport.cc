// Tests only: a library without the registration export.
extern "C" __attribute__((visibility("default"))) int NotTheEntryPoint() { return 0; }

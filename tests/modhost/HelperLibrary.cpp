// A DLL of our own, which a hostile module imports: a module DLL must need
// nothing but the system's DLLs, since it is dropped alone into the host's folder.
extern "C" __declspec(dllexport) const char* HelperText() {
  return "Out = In x Gain, with help from a DLL of its own";
}

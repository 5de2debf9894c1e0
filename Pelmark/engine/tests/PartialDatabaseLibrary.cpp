// A database library with only one export: the binding must skip every other call.
extern "C" __attribute__((visibility("default"))) bool CreateDataBase(const wchar_t*, const wchar_t*,
                                                                      const wchar_t*, const wchar_t*) {
  return true;
}

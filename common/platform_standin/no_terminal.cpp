// The stand-in without its terminal front end, for every program but the
// demo's veltrana-upgrade: no keys from stdin, nothing drawn. Input comes
// from the tests' hooks, or the close box when there is none.
#include "standin_internal.h"

namespace standin::detail::terminal {

KeyResult ReadKey(int /*timeoutMs*/, char& /*key*/) {
  return KeyResult::NoSource;
}
void Redraw(bool /*forced*/) {}
void MarkDirty() {}
void SuspendForChild() {}
void ResumeAfterChild() {}
bool StdinIsKeyStream() { return false; }
void Restore() {}

}  // namespace standin::detail::terminal

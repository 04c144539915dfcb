#pragma once
// The JSON library's own type errors, raised by our readers where the
// library's conversions would be laxer than the format (a boolean converts to
// a number) or would fail with another message. Refusals then read the same
// whichever of the two raised them, and tests can compare them exactly.

#include <string>

namespace tbx::json_errors {

// The library's type error `id` for `v`: `text` followed by the name of v's
// JSON type, as the library words it.
template <class J>
[[noreturn]] void typeError(int id, const std::string& text, const J& v) {
    throw J::type_error::create(id, text + v.type_name(), &v);
}

// 302, "type must be <want>, but is <type>": a value of the wrong type.
template <class J>
[[noreturn]] void wrongType(const J& v, const char* want) {
    typeError(302, std::string("type must be ") + want + ", but is ", v);
}

// 305, "cannot use operator[] with a <kind> argument with <type>": a key
// ("string") or an index ("numeric") into a value that is not an object or
// array.
template <class J>
[[noreturn]] void notIndexable(const J& v, const char* kind) {
    typeError(305, std::string("cannot use operator[] with a ") + kind + " argument with ", v);
}

}  // namespace tbx::json_errors

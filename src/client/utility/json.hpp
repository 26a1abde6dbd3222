#pragma once
// The writer of JSON request bodies. An Object collects members in append
// order; each member holds a producer that turns what it captured into JSON
// text when the object is dumped. Large arrays are rendered by Serialize,
// optionally in contiguous chunks on worker threads; the text never depends
// on the number of threads.

#include <algorithm>
#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace libsorn::client::utility::json {

// Number, boolean and string texts. Doubles and floats that are NaN or
// infinite have no JSON form and raise std::invalid_argument. A float is
// written in the shortest form that reads back to the same float.
void AppendDoubleText(std::string& out, double value);
void AppendFloatText(std::string& out, float value);
void AppendStringText(std::string& out, std::string_view text);

template <std::integral I>
void AppendIntegerText(std::string& out, I value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

// A coefficient: integers in decimal, floating values as doubles (NaN and
// infinities refused).
template <class C>
void AppendNumberText(std::string& out, C value) {
  if constexpr (std::is_floating_point_v<C>) {
    AppendDoubleText(out, static_cast<double>(value));
  } else {
    AppendIntegerText(out, value);
  }
}

// The number of processors available now, at least 1.
std::size_t ProcessorCount();

// 0 .. n-1: the elements of a list rendered in parallel, picked by index.
inline std::vector<std::size_t> Indices(std::size_t n) {
  std::vector<std::size_t> indices(n);
  for (std::size_t i = 0; i < n; ++i) indices[i] = i;
  return indices;
}

class Object;

namespace detail {

template <class T>
inline constexpr bool kIsCharPointer =
    std::is_same_v<T, const char*> || std::is_same_v<T, char*>;

template <class T>
concept StringLike = std::is_same_v<T, std::string> ||
                     std::is_same_v<T, std::string_view> || kIsCharPointer<T>;

template <class T>
concept Iterable = !StringLike<T> && requires(const T& range) {
  std::begin(range);
  std::end(range);
};

template <class R>
std::size_t Count(const R& range) {
  if constexpr (requires { std::size(range); }) {
    return static_cast<std::size_t>(std::size(range));
  } else {
    return static_cast<std::size_t>(
        std::distance(std::begin(range), std::end(range)));
  }
}

// Appends the texts of `count` elements from `it`, joined by ",", leaving out
// elements whose text is empty.
template <class It, class F>
void AppendRun(std::string& out, It it, std::size_t count, const F& text) {
  bool first = true;
  for (; count != 0; --count, ++it) {
    std::string element = text(*it);
    if (element.empty()) continue;
    if (!first) out += ',';
    out += element;
    first = false;
  }
}

// The fewest elements worth a task of their own when an array is rendered
// in parallel.
inline constexpr std::size_t kMinElementsPerTask = 1024;

// Renders the whole range with the run rule above, split into at most
// `tasks` contiguous chunks of ceil(n / tasks) elements, each rendered on a
// thread of its own; the chunk texts are joined in order. Every started task
// has finished when this returns or throws (the futures of std::async wait).
template <class R, class F>
void AppendChunked(std::string& out, const R& range, const F& text,
                   std::size_t tasks) {
  const std::size_t n = Count(range);
  if (tasks < 1) tasks = 1;
  const std::size_t chunk = (n + tasks - 1) / tasks;
  std::vector<std::future<std::string>> results;
  auto it = std::begin(range);
  for (std::size_t start = 0; start < n; start += chunk) {
    const std::size_t count = std::min(chunk, n - start);
    results.push_back(std::async(std::launch::async, [it, count, &text] {
      std::string part;
      AppendRun(part, it, count, text);
      return part;
    }));
    if (start + count < n) std::advance(it, count);
  }
  // All parts first, then one allocation for the joined text: the peak is
  // the parts plus the result, never a regrown copy.
  std::vector<std::string> parts;
  parts.reserve(results.size());
  std::size_t total = out.size();
  for (auto& result : results) {
    parts.push_back(result.get());
    total += parts.back().size() + 1;
  }
  out.reserve(total);
  bool first = true;
  for (auto& part : parts) {
    if (part.empty()) continue;
    if (!first) out += ',';
    out += part;
    first = false;
    std::string().swap(part);
  }
}

template <class T>
std::string ElementText(const T& value);

}  // namespace detail

// Appends the range as a JSON array to `out` and returns `out`. With
// `parallel` and at least two chunks of kMinElementsPerTask elements the
// range is rendered in chunks, one per processor at most. `element_text` returns an element's JSON text; an
// element whose text is empty is left out.
template <class R, class F>
std::string& Serialize(std::string& out, const R& range, const F& element_text,
                       bool parallel) {
  out += '[';
  // A thread pays off only for a long run of elements: a short array (the
  // terms of one constraint, say) is rendered on the calling thread.
  const std::size_t n = detail::Count(range);
  const std::size_t tasks =
      parallel ? std::min(ProcessorCount(), n / detail::kMinElementsPerTask) : 1;
  if (tasks >= 2) {
    detail::AppendChunked(out, range, element_text, tasks);
  } else {
    detail::AppendRun(out, std::begin(range), detail::Count(range),
                      element_text);
  }
  out += ']';
  return out;
}

// As above with the default text of the element type: integers in decimal,
// floats and doubles as numbers, strings quoted, objects dumped, nested
// ranges as arrays.
template <class R>
std::string& Serialize(std::string& out, const R& range, bool parallel) {
  using Element = std::remove_cvref_t<decltype(*std::begin(range))>;
  return Serialize(out, range, &detail::ElementText<Element>, parallel);
}

class Object {
 public:
  using Producer = std::function<std::string()>;
  struct Member {
    std::string key;
    Producer value;
  };

  // Appends a member and returns the object. Values are captured now and
  // turned into text at every Dump: scalars, std::string, objects and ranges
  // by copy (by move from an rvalue); a string view or C string by pointer
  // only, so its characters must outlive the last dump; a callable returning
  // std::string is stored as the producer and its text inserted unchanged.
  template <class T>
  Object& Append(std::string_view key, T&& value);

  // "{", the members as "key":value joined by ",", "}". With `parallel` and
  // at least two members they are rendered in chunks on worker threads; the
  // text is the same.
  std::string Dump(bool parallel = false) const;

  std::size_t Size() const { return members_.size(); }

 private:
  template <class T>
  static Producer MakeProducer(T&& value);

  std::vector<Member> members_;
};

namespace detail {

template <class T>
std::string ElementText(const T& value) {
  std::string out;
  if constexpr (std::is_same_v<T, bool>) {
    out = value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(!std::is_same_v<T, char>, "a char is not a JSON number");
    AppendIntegerText(out, value);
  } else if constexpr (std::is_same_v<T, float>) {
    AppendFloatText(out, value);
  } else if constexpr (std::is_floating_point_v<T>) {
    AppendDoubleText(out, static_cast<double>(value));
  } else if constexpr (StringLike<T>) {
    AppendStringText(out, std::string_view(value));
  } else if constexpr (std::is_same_v<T, Object>) {
    out = value.Dump(false);
  } else if constexpr (Iterable<T>) {
    Serialize(out, value, false);
  } else {
    static_assert(!sizeof(T*), "no JSON text for this type");
  }
  return out;
}

}  // namespace detail

template <class T>
Object::Producer Object::MakeProducer(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_array_v<std::remove_reference_t<T>>) {
    static_assert(std::is_same_v<std::remove_cv_t<std::remove_extent_t<
                                     std::remove_reference_t<T>>>,
                                 char>,
                  "only character arrays (string literals) are strings");
    const char* text = value;
    return [text] { return detail::ElementText(std::string_view(text)); };
  } else if constexpr (detail::kIsCharPointer<V>) {
    const char* text = value;
    return [text] { return detail::ElementText(std::string_view(text)); };
  } else if constexpr (detail::StringLike<V> || std::is_arithmetic_v<V> ||
                       std::is_same_v<V, Object> || detail::Iterable<V>) {
    return [captured = V(std::forward<T>(value))] {
      return detail::ElementText(captured);
    };
  } else if constexpr (std::is_invocable_r_v<std::string, V&>) {
    return Producer(std::forward<T>(value));
  } else {
    static_assert(!sizeof(V*), "no JSON text for this type");
  }
}

template <class T>
Object& Object::Append(std::string_view key, T&& value) {
  members_.push_back(Member{std::string(key), MakeProducer(std::forward<T>(value))});
  return *this;
}

}  // namespace libsorn::client::utility::json

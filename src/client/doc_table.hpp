#pragma once
// Docstring tables: builders fill them from boost.format templates before the
// classes are registered; each docstring is handed out once per key, so that
// of several overloads under one name only the first carries it.

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <boost/format.hpp>

namespace libsorn {

// Parses a template with every format error enabled except too-many-arguments,
// so surplus arguments are ignored while ill-formed templates and unfed
// directives still fail.
boost::format MakeDocFormat(const std::string& text);

// Parses a template shared by several classes and feeds it the arguments in
// order. A failure while feeding is written to standard error with the
// template, and the format is returned as fed so far.
template <class... Args>
boost::format FeedDocFormat(const std::string& text, const Args&... args);

class DocTable {
 public:
  // Adds `text` under `name` unless the name is present already.
  DocTable& Add(const std::string& name, const boost::format& text);
  // Adds `first`, a newline when `first` is not empty, then `second`.
  DocTable& Add(const std::string& name, const boost::format& first,
                const boost::format& second);

  // The docstring of `name`: the text, "no docstring" when the table has
  // none, or "" when the name was looked up before. The pointer stays valid
  // while the table lives.
  const char* Lookup(const std::string& name);
  // Typed lookup for a class of a template family with type words w1 and w2:
  // tries name+w1+w2, name+w1, then name.
  const char* Lookup(const std::string& name, std::string_view w1,
                     std::string_view w2);

 private:
  void Insert(const std::string& key, std::string text);
  const char* Find(const std::string& key) const;

  std::unordered_set<std::string> used_names_;
  std::unordered_map<std::string, std::string> texts_;
};

namespace detail {
void ReportDocFeedFailure(const std::string& text);
}

template <class... Args>
boost::format FeedDocFormat(const std::string& text, const Args&... args) {
  boost::format format(text);  // parsing errors propagate
  format.exceptions(boost::io::all_error_bits ^
                    boost::io::too_many_args_bit);
  try {
    (format % ... % args);
  } catch (const boost::io::format_error&) {
    detail::ReportDocFeedFailure(text);
  }
  return format;
}

}  // namespace libsorn

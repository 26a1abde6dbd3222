#include "client/doc_table.hpp"

#include <cstdio>

namespace libsorn {

boost::format MakeDocFormat(const std::string& text) {
  boost::format format(text);
  format.exceptions(boost::io::all_error_bits ^
                    boost::io::too_many_args_bit);
  return format;
}

namespace detail {
void ReportDocFeedFailure(const std::string& text) {
  std::fputs(
      "too many arguments: format-string referred to fewer arguments than "
      "were passed\n",
      stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}
}  // namespace detail

void DocTable::Insert(const std::string& key, std::string text) {
  texts_.try_emplace(key, std::move(text));
}

DocTable& DocTable::Add(const std::string& name, const boost::format& text) {
  Insert(name, text.str());
  return *this;
}

DocTable& DocTable::Add(const std::string& name, const boost::format& first,
                        const boost::format& second) {
  std::string text = first.str();
  if (!text.empty()) text += '\n';
  text += second.str();
  Insert(name, std::move(text));
  return *this;
}

const char* DocTable::Find(const std::string& key) const {
  auto it = texts_.find(key);
  return it == texts_.end() ? nullptr : it->second.c_str();
}

const char* DocTable::Lookup(const std::string& name) {
  if (!used_names_.insert(name).second) return "";
  const char* text = Find(name);
  return text ? text : "no docstring";
}

const char* DocTable::Lookup(const std::string& name, std::string_view w1,
                             std::string_view w2) {
  std::string with_one = name;
  with_one += w1;
  std::string with_both = with_one;
  with_both += w2;
  if (!used_names_.insert(with_both).second) return "";
  const std::string* keys[] = {&with_both, &with_one, &name};
  for (const std::string* key : keys) {
    if (const char* text = Find(*key)) return text;
  }
  return "no docstring";
}

}  // namespace libsorn

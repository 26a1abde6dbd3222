#pragma once
// The grammar of LP files. The reader (lp_reader.cpp) builds the model from
// the rules it watches as they match; the named sequences below (a row's
// label, the two shapes of a bound line, a coefficient) are where the match
// can give back what it read, so the reader forgets it there.
//
// Whitespace is significant in a few places (signs and operators need blanks
// around them, except a sign written directly before a number as in "-3 x";
// sections start at column 1; a constraint list starts on a new line), which
// is what lets names hold characters such as '<', '=' or '['.

#include <array>
#include <cstddef>
#include <cstring>

#include <tao/pegtl.hpp>

namespace libsorn::loader::lpparser {

namespace pegtl = tao::pegtl;

// ---- runs ------------------------------------------------------------------
// The rules that scan runs of bytes (blanks and comments between tokens,
// names, digits) do it in one loop over the bytes each, where pegtl's star<>
// would match byte by byte. An input may hold only part of its bytes so far
// (a file read as the parse goes, lp_reader.cpp): a loop that gets to its
// end() asks for more (MoreBytes).

// Whether bytes follow p, the input's end(); `end` moves to the new end.
// An input that holds all its bytes (text in memory) has none.
template <class ParseInput>
bool MoreBytes(ParseInput& in, const char* p, const char*& end) {
  end = in.current() + in.size(static_cast<std::size_t>(p - in.current()) + 1);
  return p != end;
}

// The end of a comment whose text starts at p: after the '\n' that ends its
// line, or the input's end.
template <class ParseInput>
const char* CommentEnd(ParseInput& in, const char* p, const char*& end) {
  for (;;) {
    if (const void* line_break = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
      return static_cast<const char*>(line_break) + 1;
    }
    p = end;
    if (!MoreBytes(in, p, end)) return p;
  }
}

// The bytes that a rule of one byte matches, as a table made once by the
// rule itself (so the two cannot differ).
template <class Rule>
struct ByteClass {
  static bool Has(char c) noexcept { return kTable[static_cast<unsigned char>(c)]; }
  static inline const std::array<bool, 256> kTable = [] {
    std::array<bool, 256> table{};
    for (std::size_t b = 0; b < table.size(); ++b) {
      const char c = static_cast<char>(b);
      pegtl::memory_input<> in(&c, &c + 1, "");
      table[b] = pegtl::parse<pegtl::seq<Rule, pegtl::eof>>(in);
    }
    return table;
  }();
};

// A rule that matches the bytes that Scan::Over(in, p, end) passes over
// from the input's current place p (none where it gives nullptr), end being
// the input's end(); kInLine where they hold no line feed.
template <class Scan, bool kInLine>
struct scan {
  using rule_t = scan;
  using subs_t = pegtl::empty_list;

  template <class ParseInput>
  static bool match(ParseInput& in) {
    const char* end = in.end();
    const char* const stop = Scan::Over(in, in.current(), end);
    if (stop == nullptr) return false;
    const auto bytes = static_cast<std::size_t>(stop - in.current());
    if constexpr (kInLine) {
      in.bump_in_this_line(bytes);
    } else {
      in.bump(bytes);
    }
    return true;
  }
};

// star<Rule> (kMin 0) or plus<Rule> (kMin 1) of a rule of one byte that is
// never a line feed.
template <class Rule, std::size_t kMin>
struct ByteRun {
  template <class ParseInput>
  static const char* Over(ParseInput& in, const char* p, const char*& end) {
    const char* const start = p;
    while ((p != end || MoreBytes(in, p, end)) && ByteClass<Rule>::Has(*p)) ++p;
    return static_cast<std::size_t>(p - start) >= kMin ? p : nullptr;
  }
};
template <class Rule, std::size_t kMin>
using byte_run = scan<ByteRun<Rule, kMin>, true>;

// ---- characters ------------------------------------------------------------
struct line_break : pegtl::sor<pegtl::one<'\n'>, pegtl::string<'\r', '\n'>> {};
// '\' and the rest of its line, line break included, or of the input.
struct CommentText {
  template <class ParseInput>
  static const char* Over(ParseInput& in, const char* p, const char*& end) {
    if ((p == end && !MoreBytes(in, p, end)) || *p != '\\') return nullptr;
    return CommentEnd(in, p + 1, end);
  }
};
struct comment : scan<CommentText, false> {};
struct ignored : pegtl::sor<pegtl::one<' ', '\t', '\n', '\v', '\f', '\r'>, comment> {};
struct blank : pegtl::one<' ', '\t'> {};
using blanks = byte_run<blank, 0>;
struct line_end : pegtl::seq<blanks, pegtl::sor<pegtl::eof, line_break, comment>> {};

// A run of `ignored` of at least kMin items, in one loop over the bytes (it
// is matched between almost any two tokens).
template <std::size_t kMin>
struct IgnoredItems {
  template <class ParseInput>
  static const char* Over(ParseInput& in, const char* p, const char*& end) {
    std::size_t items = 0;
    while (p != end || MoreBytes(in, p, end)) {
      const char c = *p;
      if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
        ++p;
      } else if (c == '\\') {
        p = CommentEnd(in, p + 1, end);
      } else {
        break;
      }
      ++items;
    }
    return items >= kMin ? p : nullptr;
  }
};
template <std::size_t kMin>
using ignored_run = scan<IgnoredItems<kMin>, false>;
using ignored_plus = ignored_run<1>;
using ignored_star = ignored_run<0>;

// ---- keywords ----------------------------------------------------------------
struct subject_to_keyword
    : pegtl::sor<TAO_PEGTL_ISTRING("subject to"), TAO_PEGTL_ISTRING("such that"),
                 TAO_PEGTL_ISTRING("s.t."), TAO_PEGTL_ISTRING("st."), TAO_PEGTL_ISTRING("st")> {};
struct bounds_keyword : TAO_PEGTL_ISTRING("bounds") {};
struct binary_keyword : pegtl::sor<TAO_PEGTL_ISTRING("binary"), TAO_PEGTL_ISTRING("binaries"),
                                   TAO_PEGTL_ISTRING("bin")> {};
struct general_keyword : pegtl::sor<TAO_PEGTL_ISTRING("generals"), TAO_PEGTL_ISTRING("general"),
                                    TAO_PEGTL_ISTRING("gen")> {};
struct semi_continuous_keyword
    : pegtl::sor<TAO_PEGTL_ISTRING("semi-continuous"), TAO_PEGTL_ISTRING("semis"),
                 TAO_PEGTL_ISTRING("semi")> {};
struct end_keyword : TAO_PEGTL_ISTRING("end") {};
struct reserved_word : pegtl::sor<subject_to_keyword, bounds_keyword, binary_keyword,
                                  general_keyword, semi_continuous_keyword, end_keyword> {};
// A line that holds nothing but a section keyword: never read as a name.
struct keyword_line : pegtl::seq<pegtl::bol, reserved_word, blanks, pegtl::sor<line_break, comment>> {};

// ---- names ---------------------------------------------------------------------
struct name_start : pegtl::sor<pegtl::ranges<'A', 'Z', 'a', 'z'>,
                               pegtl::one<'!', '"', '#', '$', '%', '&', '\'', '.', '/', ';', '?',
                                          '@', '_', '`', '|', '~'>> {};
struct name_char
    : pegtl::sor<name_start, pegtl::digit, pegtl::one<'(', ')', ',', '<', '=', '>', '[', ']'>> {};
struct identifier : pegtl::seq<pegtl::not_at<keyword_line>, name_start, byte_run<name_char, 0>> {};

// ---- numbers and signs -----------------------------------------------------------
struct add : pegtl::one<'+'> {};
struct sub : pegtl::one<'-'> {};
struct sign : pegtl::sor<add, sub> {};
using digits = byte_run<pegtl::digit, 1>;
struct exponent : pegtl::seq<pegtl::one<'e', 'E'>, pegtl::opt<sign>, digits> {};
struct floating_point
    : pegtl::sor<
          pegtl::seq<pegtl::one<'.'>, digits, pegtl::opt<exponent>>,
          pegtl::seq<digits, pegtl::one<'.'>, byte_run<pegtl::digit, 0>, pegtl::opt<exponent>>,
          pegtl::seq<digits, pegtl::opt<exponent>>> {};
// What follows a sign: blanks, or directly the digits of a number ("-3 x",
// "+2.5", "-.5 y"); never directly a name ("-x" stays refused).
struct number_start : pegtl::sor<pegtl::digit, pegtl::seq<pegtl::one<'.'>, pegtl::digit>> {};
struct after_sign : pegtl::sor<ignored_plus, pegtl::at<number_start>> {};
struct leading_sign : pegtl::seq<sign, after_sign> {};
struct term_separator : pegtl::seq<ignored_plus, sign, after_sign> {};

// ---- terms -----------------------------------------------------------------------
struct variable : identifier {};
struct coefficient : pegtl::seq<floating_point, ignored_plus> {};
struct linterm : pegtl::seq<pegtl::opt<coefficient>, variable> {};
struct linear_sum : pegtl::seq<linterm, pegtl::star<pegtl::seq<term_separator, linterm>>> {};
struct quadterm_mult
    : pegtl::seq<pegtl::opt<coefficient>, variable, ignored_plus, pegtl::one<'*'>,
                 ignored_plus, variable> {};
struct quadterm_pow
    : pegtl::seq<pegtl::opt<coefficient>, variable, ignored_star, pegtl::one<'^'>,
                 ignored_star, pegtl::one<'2'>> {};
struct quadterm : pegtl::sor<quadterm_mult, quadterm_pow> {};
struct quad_sum : pegtl::seq<pegtl::opt<leading_sign>, quadterm,
                             pegtl::star<pegtl::seq<term_separator, quadterm>>> {};

// ---- objective ---------------------------------------------------------------------
struct minimize : pegtl::sor<TAO_PEGTL_ISTRING("minimize"), TAO_PEGTL_ISTRING("minimum"),
                             TAO_PEGTL_ISTRING("min")> {};
struct maximize : pegtl::sor<TAO_PEGTL_ISTRING("maximize"), TAO_PEGTL_ISTRING("maximum"),
                             TAO_PEGTL_ISTRING("max")> {};
struct objective_label : pegtl::seq<identifier, pegtl::opt<blank>, pegtl::one<':'>> {};
struct quadpart_obj
    : pegtl::seq<pegtl::one<'['>, ignored_plus, quad_sum, ignored_plus,
                 pegtl::one<']'>, ignored_star, pegtl::one<'/'>, ignored_star,
                 pegtl::one<'2'>> {};
struct objective_part : pegtl::sor<linear_sum, quadpart_obj, floating_point> {};
struct poly_obj : pegtl::seq<pegtl::opt<leading_sign>, objective_part,
                             pegtl::star<pegtl::seq<term_separator, objective_part>>> {};
// The section keeps what it matched when a later item fails (the error is
// reported there), except the polynomial, which is given back as a whole. A
// label with nothing after it is the zero objective, as other writers put it.
struct objective_section
    : pegtl::seq<pegtl::bol, pegtl::sor<minimize, maximize>, ignored_plus,
                 pegtl::sor<pegtl::seq<objective_label, ignored_plus, poly_obj>,
                            pegtl::seq<objective_label, pegtl::at<ignored>>, poly_obj,
                            pegtl::failure>> {};

// ---- constraints ---------------------------------------------------------------------
struct constraint_name : identifier {};
struct quadpart_constraint : pegtl::seq<pegtl::one<'['>, ignored_plus, quad_sum,
                                        ignored_plus, pegtl::one<']'>> {};
struct constraint_part : pegtl::sor<linear_sum, quadpart_constraint> {};
struct constraint_left : pegtl::seq<pegtl::opt<leading_sign>, constraint_part,
                                    pegtl::star<pegtl::seq<term_separator, constraint_part>>> {};
struct eq : pegtl::one<'='> {};
struct le : pegtl::string<'<', '='> {};
struct ge : pegtl::string<'>', '='> {};
struct gt : pegtl::one<'>'> {};
struct lt : pegtl::one<'<'> {};
struct relation : pegtl::sor<eq, le, ge, gt, lt> {};
struct constraint_label
    : pegtl::seq<constraint_name, pegtl::opt<blank>, pegtl::one<':'>, ignored_plus> {};
struct constraint
    : pegtl::seq<pegtl::opt<constraint_label>, constraint_left, ignored_plus, relation,
                 ignored_plus, pegtl::opt<sign, ignored_star>, floating_point> {};
struct constraint_list
    : pegtl::seq<line_end, ignored_star, constraint,
                 pegtl::star<pegtl::seq<line_end, ignored_star, constraint>>> {};
struct constraint_section
    : pegtl::seq<pegtl::bol, subject_to_keyword, pegtl::opt<constraint_list>> {};

// ---- bounds ------------------------------------------------------------------------
// The bound lines other writers give their binary variables: "x <= 1",
// "x >= 0", "0 <= x <= 1", "1 >= x". The reader accepts only those that
// leave both values 0 and 1 to the variable.
struct bound_value : pegtl::seq<pegtl::opt<sign, ignored_star>, floating_point> {};
struct bound_value_first
    : pegtl::seq<bound_value, ignored_plus, relation, ignored_plus, variable,
                 pegtl::opt<ignored_plus, relation, ignored_plus, bound_value>> {};
struct bound_variable_first
    : pegtl::seq<variable, ignored_plus, relation, ignored_plus, bound_value> {};
struct bound : pegtl::sor<bound_value_first, bound_variable_first> {};
struct bounds_section
    : pegtl::seq<pegtl::bol, bounds_keyword,
                 pegtl::opt<line_end, ignored_star, bound,
                            pegtl::star<pegtl::seq<line_end, ignored_star, bound>>>,
                 ignored_plus> {};

// ---- sections ---------------------------------------------------------------------
struct binary_section
    : pegtl::seq<pegtl::bol, binary_keyword,
                 pegtl::opt<line_end, ignored_star, variable,
                            pegtl::star<pegtl::seq<ignored_plus, variable>>>> {};
struct general_header : pegtl::seq<pegtl::bol, general_keyword> {};
struct semi_continuous_header : pegtl::seq<pegtl::bol, semi_continuous_keyword> {};
struct section : pegtl::sor<binary_section, general_header, semi_continuous_header> {};
struct sections
    : pegtl::seq<section, pegtl::star<pegtl::seq<line_end, ignored_star, section>>> {};
struct end_line : pegtl::seq<pegtl::bol, end_keyword> {};

struct grammar
    : pegtl::seq<ignored_star, pegtl::must<objective_section>, pegtl::must<ignored>,
                 ignored_star, pegtl::must<constraint_section>, pegtl::must<ignored>,
                 ignored_star, pegtl::opt<bounds_section>, pegtl::must<sections>,
                 pegtl::must<ignored>, ignored_star, pegtl::must<end_line>,
                 ignored_star, pegtl::must<pegtl::eof>> {};

}  // namespace libsorn::loader::lpparser

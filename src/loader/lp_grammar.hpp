#pragma once
// The grammar of LP files. Rules that carry a `kKind` make nodes of the flat
// parse tree (lp_tree.hpp); all others only steer the match.
//
// Whitespace is significant in a few places (signs and operators need blanks
// around them, except a sign written directly before a number as in "-3 x";
// sections start at column 1; a constraint list starts on a new line), which
// is what lets names hold characters such as '<', '=' or '['.

#include <cstdint>

#include <tao/pegtl.hpp>

namespace libsorn::loader::lpparser {

namespace pegtl = tao::pegtl;

enum class NodeKind : std::uint8_t {
  grammar,
  objective_section,
  minimize,
  maximize,
  poly_obj,
  add,
  sub,
  linterm,
  variable,
  floating_point,
  quadpart_obj,
  quadterm_mult,
  quadterm_pow,
  constraint_section,
  constraint,
  constraint_name,
  constraint_left,
  quadpart_constraint,
  eq,
  le,
  ge,
  gt,
  lt,
  binary_section,
  bound,
};

// ---- characters ------------------------------------------------------------
struct line_break : pegtl::sor<pegtl::one<'\n'>, pegtl::string<'\r', '\n'>> {};
struct comment : pegtl::seq<pegtl::one<'\\'>, pegtl::until<pegtl::sor<line_break, pegtl::eof>>> {};
struct ignored : pegtl::sor<pegtl::one<' ', '\t', '\n', '\v', '\f', '\r'>, comment> {};
struct blank : pegtl::one<' ', '\t'> {};
struct line_end : pegtl::seq<pegtl::star<blank>, pegtl::sor<pegtl::eof, line_break, comment>> {};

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
struct keyword_line : pegtl::seq<pegtl::bol, reserved_word, pegtl::star<blank>,
                                 pegtl::sor<line_break, comment>> {};

// ---- names ---------------------------------------------------------------------
struct name_start : pegtl::sor<pegtl::ranges<'A', 'Z', 'a', 'z'>,
                               pegtl::one<'!', '"', '#', '$', '%', '&', '\'', '.', '/', ';', '?',
                                          '@', '_', '`', '|', '~'>> {};
struct name_char
    : pegtl::sor<name_start, pegtl::digit, pegtl::one<'(', ')', ',', '<', '=', '>', '[', ']'>> {};
struct identifier : pegtl::seq<pegtl::not_at<keyword_line>, name_start, pegtl::star<name_char>> {};

// ---- numbers and signs -----------------------------------------------------------
struct add : pegtl::one<'+'> {
  static constexpr NodeKind kKind = NodeKind::add;
};
struct sub : pegtl::one<'-'> {
  static constexpr NodeKind kKind = NodeKind::sub;
};
struct sign : pegtl::sor<add, sub> {};
struct exponent : pegtl::seq<pegtl::one<'e', 'E'>, pegtl::opt<sign>, pegtl::plus<pegtl::digit>> {};
struct floating_point
    : pegtl::sor<
          pegtl::seq<pegtl::one<'.'>, pegtl::plus<pegtl::digit>, pegtl::opt<exponent>>,
          pegtl::seq<pegtl::plus<pegtl::digit>, pegtl::one<'.'>, pegtl::star<pegtl::digit>,
                     pegtl::opt<exponent>>,
          pegtl::seq<pegtl::plus<pegtl::digit>, pegtl::opt<exponent>>> {
  static constexpr NodeKind kKind = NodeKind::floating_point;
  static constexpr bool kKeepContent = true;
};
// What follows a sign: blanks, or directly the digits of a number ("-3 x",
// "+2.5", "-.5 y"); never directly a name ("-x" stays refused).
struct number_start : pegtl::sor<pegtl::digit, pegtl::seq<pegtl::one<'.'>, pegtl::digit>> {};
struct after_sign : pegtl::sor<pegtl::plus<ignored>, pegtl::at<number_start>> {};
struct leading_sign : pegtl::seq<sign, after_sign> {};
struct term_separator : pegtl::seq<pegtl::plus<ignored>, sign, after_sign> {};

// ---- terms -----------------------------------------------------------------------
struct variable : identifier {
  static constexpr NodeKind kKind = NodeKind::variable;
  static constexpr bool kKeepContent = true;
};
struct coefficient : pegtl::seq<floating_point, pegtl::plus<ignored>> {};
struct linterm : pegtl::seq<pegtl::opt<coefficient>, variable> {
  static constexpr NodeKind kKind = NodeKind::linterm;
};
struct linear_sum : pegtl::seq<linterm, pegtl::star<pegtl::seq<term_separator, linterm>>> {};
struct quadterm_mult
    : pegtl::seq<pegtl::opt<coefficient>, variable, pegtl::plus<ignored>, pegtl::one<'*'>,
                 pegtl::plus<ignored>, variable> {
  static constexpr NodeKind kKind = NodeKind::quadterm_mult;
};
struct quadterm_pow
    : pegtl::seq<pegtl::opt<coefficient>, variable, pegtl::star<ignored>, pegtl::one<'^'>,
                 pegtl::star<ignored>, pegtl::one<'2'>> {
  static constexpr NodeKind kKind = NodeKind::quadterm_pow;
};
struct quadterm : pegtl::sor<quadterm_mult, quadterm_pow> {};
struct quad_sum : pegtl::seq<pegtl::opt<leading_sign>, quadterm,
                             pegtl::star<pegtl::seq<term_separator, quadterm>>> {};

// ---- objective ---------------------------------------------------------------------
struct minimize : pegtl::sor<TAO_PEGTL_ISTRING("minimize"), TAO_PEGTL_ISTRING("minimum"),
                             TAO_PEGTL_ISTRING("min")> {
  static constexpr NodeKind kKind = NodeKind::minimize;
};
struct maximize : pegtl::sor<TAO_PEGTL_ISTRING("maximize"), TAO_PEGTL_ISTRING("maximum"),
                             TAO_PEGTL_ISTRING("max")> {
  static constexpr NodeKind kKind = NodeKind::maximize;
};
struct objective_label : pegtl::seq<identifier, pegtl::opt<blank>, pegtl::one<':'>> {};
struct quadpart_obj
    : pegtl::seq<pegtl::one<'['>, pegtl::plus<ignored>, quad_sum, pegtl::plus<ignored>,
                 pegtl::one<']'>, pegtl::star<ignored>, pegtl::one<'/'>, pegtl::star<ignored>,
                 pegtl::one<'2'>> {
  static constexpr NodeKind kKind = NodeKind::quadpart_obj;
};
struct objective_part : pegtl::sor<linear_sum, quadpart_obj, floating_point> {};
struct poly_obj : pegtl::seq<pegtl::opt<leading_sign>, objective_part,
                             pegtl::star<pegtl::seq<term_separator, objective_part>>> {
  static constexpr NodeKind kKind = NodeKind::poly_obj;
};
// The section keeps what it matched when a later item fails (the error is
// reported there), except the polynomial, which is given back as a whole. A
// label with nothing after it is the zero objective, as other writers put it.
struct objective_section
    : pegtl::seq<pegtl::bol, pegtl::sor<minimize, maximize>, pegtl::plus<ignored>,
                 pegtl::sor<pegtl::seq<objective_label, pegtl::plus<ignored>, poly_obj>,
                            pegtl::seq<objective_label, pegtl::at<ignored>>, poly_obj,
                            pegtl::failure>> {
  static constexpr NodeKind kKind = NodeKind::objective_section;
};

// ---- constraints ---------------------------------------------------------------------
struct constraint_name : identifier {
  static constexpr NodeKind kKind = NodeKind::constraint_name;
  static constexpr bool kKeepContent = true;
};
struct quadpart_constraint : pegtl::seq<pegtl::one<'['>, pegtl::plus<ignored>, quad_sum,
                                        pegtl::plus<ignored>, pegtl::one<']'>> {
  static constexpr NodeKind kKind = NodeKind::quadpart_constraint;
};
struct constraint_part : pegtl::sor<linear_sum, quadpart_constraint> {};
struct constraint_left : pegtl::seq<pegtl::opt<leading_sign>, constraint_part,
                                    pegtl::star<pegtl::seq<term_separator, constraint_part>>> {
  static constexpr NodeKind kKind = NodeKind::constraint_left;
};
struct eq : pegtl::one<'='> {
  static constexpr NodeKind kKind = NodeKind::eq;
};
struct le : pegtl::string<'<', '='> {
  static constexpr NodeKind kKind = NodeKind::le;
};
struct ge : pegtl::string<'>', '='> {
  static constexpr NodeKind kKind = NodeKind::ge;
};
struct gt : pegtl::one<'>'> {
  static constexpr NodeKind kKind = NodeKind::gt;
};
struct lt : pegtl::one<'<'> {
  static constexpr NodeKind kKind = NodeKind::lt;
};
struct relation : pegtl::sor<eq, le, ge, gt, lt> {};
struct constraint
    : pegtl::seq<pegtl::opt<constraint_name, pegtl::opt<blank>, pegtl::one<':'>,
                            pegtl::plus<ignored>>,
                 constraint_left, pegtl::plus<ignored>, relation, pegtl::plus<ignored>,
                 pegtl::opt<sign, pegtl::star<ignored>>, floating_point> {
  static constexpr NodeKind kKind = NodeKind::constraint;
};
struct constraint_list
    : pegtl::seq<line_end, pegtl::star<ignored>, constraint,
                 pegtl::star<pegtl::seq<line_end, pegtl::star<ignored>, constraint>>> {};
struct constraint_section
    : pegtl::seq<pegtl::bol, subject_to_keyword, pegtl::opt<constraint_list>> {
  static constexpr NodeKind kKind = NodeKind::constraint_section;
};

// ---- bounds ------------------------------------------------------------------------
// The bound lines other writers give their binary variables: "x <= 1",
// "x >= 0", "0 <= x <= 1", "1 >= x". The reader accepts only those that
// leave both values 0 and 1 to the variable.
struct bound_value : pegtl::seq<pegtl::opt<sign, pegtl::star<ignored>>, floating_point> {};
struct bound
    : pegtl::sor<pegtl::seq<bound_value, pegtl::plus<ignored>, relation, pegtl::plus<ignored>,
                            variable,
                            pegtl::opt<pegtl::plus<ignored>, relation, pegtl::plus<ignored>,
                                       bound_value>>,
                 pegtl::seq<variable, pegtl::plus<ignored>, relation, pegtl::plus<ignored>,
                            bound_value>> {
  static constexpr NodeKind kKind = NodeKind::bound;
};
struct bounds_section
    : pegtl::seq<pegtl::bol, bounds_keyword,
                 pegtl::opt<line_end, pegtl::star<ignored>, bound,
                            pegtl::star<pegtl::seq<line_end, pegtl::star<ignored>, bound>>>,
                 pegtl::plus<ignored>> {};

// ---- sections ---------------------------------------------------------------------
struct binary_section
    : pegtl::seq<pegtl::bol, binary_keyword,
                 pegtl::opt<line_end, pegtl::star<ignored>, variable,
                            pegtl::star<pegtl::seq<pegtl::plus<ignored>, variable>>>> {
  static constexpr NodeKind kKind = NodeKind::binary_section;
};
struct general_header : pegtl::seq<pegtl::bol, general_keyword> {};
struct semi_continuous_header : pegtl::seq<pegtl::bol, semi_continuous_keyword> {};
struct section : pegtl::sor<binary_section, general_header, semi_continuous_header> {};
struct sections
    : pegtl::seq<section, pegtl::star<pegtl::seq<line_end, pegtl::star<ignored>, section>>> {};
struct end_line : pegtl::seq<pegtl::bol, end_keyword> {};

struct grammar
    : pegtl::seq<pegtl::star<ignored>, pegtl::must<objective_section>, pegtl::must<ignored>,
                 pegtl::star<ignored>, pegtl::must<constraint_section>, pegtl::must<ignored>,
                 pegtl::star<ignored>, pegtl::opt<bounds_section>, pegtl::must<sections>,
                 pegtl::must<ignored>, pegtl::star<ignored>, pegtl::must<end_line>,
                 pegtl::star<ignored>, pegtl::must<pegtl::eof>> {
  static constexpr NodeKind kKind = NodeKind::grammar;
};

}  // namespace libsorn::loader::lpparser

// Native functions of inert members: each answers the neutral value of its
// declared result and does nothing else.
//
// A table of inert members says each member once, as a row:
//
//     INERT_METHOD("isValid as Boolean", kFlagsStandard),
//     INERT_ASSIGNABLE_PROPERTY("Visible", "Boolean", kFlagsNone),
//
// The row's function is an instantiation of `inert` that is its own function
// (its own address, since the host tells records apart by address), and its
// return type follows from the declaration's result clause at compile time:
// nothing for a member without a result, a 32-bit zero for booleans, integers
// and references (false and nil), 0.0 in the floating-point register for
// double and Single.  The functions take no parameters: the caller lays down
// and removes the arguments (C convention), and an inert member reads none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records.h"

namespace {

enum class Answer {
    Nothing,
    Zero,
    FalseByte,
    Real,
    RealSingle
};

// Keywords and type names of the host language are not case-sensitive:
// "x As Double" answers as "x as double" does.
constexpr bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y) return false;
    }
    return true;
}

// By a type's name: 0.0 in the floating-point register for double and
// single, a 32-bit zero (0, false or nil) for every other type.
constexpr Answer answerOfType(std::string_view type) {
    if (sameWord(type, "double")) return Answer::Real;
    if (sameWord(type, "single")) return Answer::RealSingle;
    return Answer::Zero;
}

// The result clause is the text after the last " as " that does not lie
// inside the parameter list.
constexpr Answer answerOfDeclaration(std::string_view declaration) {
    const auto close = declaration.rfind(')');
    auto as = std::string_view::npos;
    for (std::size_t at = 0; at + 4 <= declaration.size(); ++at)
        if (sameWord(declaration.substr(at, 4), " as ")) as = at;
    if (as == std::string_view::npos) return Answer::Nothing;
    if (close != std::string_view::npos && as < close) return Answer::Nothing;
    return answerOfType(declaration.substr(as + 4));
}

// Property getters answer by the property's type; a Boolean one answers a
// one-byte false.
constexpr Answer answerOfPropertyType(std::string_view type) {
    if (sameWord(type, "boolean")) return Answer::FalseByte;
    return answerOfType(type);
}

template <Answer A> struct AnswerType;
template <> struct AnswerType<Answer::Nothing> { using type = void; };
template <> struct AnswerType<Answer::Zero> { using type = std::int32_t; };
template <> struct AnswerType<Answer::FalseByte> { using type = bool; };
template <> struct AnswerType<Answer::Real> { using type = double; };
template <> struct AnswerType<Answer::RealSingle> { using type = float; };

// `Row` makes every instantiation a function of its own.
template <int Row, Answer A>
typename AnswerType<A>::type inert() {
    if constexpr (A != Answer::Nothing) return {};
}

}  // namespace

// The inert native function of one row; __COUNTER__ keeps rows apart.
#define INERT_FUNCTION(declaration) NATIVE((inert<__COUNTER__, answerOfDeclaration(declaration)>))
#define INERT_PROPERTY_FUNCTION(type) NATIVE((inert<__COUNTER__, answerOfPropertyType(type)>))
#define INERT_SETTER NATIVE((inert<__COUNTER__, Answer::Nothing>))

// A method row whose function is its own inert function.
#define INERT_METHOD(declaration, flags) \
    { INERT_FUNCTION(declaration), nullptr, declaration, flags }

// NOLINTBEGIN(bugprone-macro-parentheses): a designated initializer takes any expression but a comma one, which a macro argument cannot be.
// A method row that programs may also assign to; its setter does nothing.
#define INERT_ASSIGNABLE_METHOD(declarationText, flagWord)                                                 \
    { .function = INERT_FUNCTION(declarationText), .setter = INERT_SETTER, .declaration = declarationText, \
      .flags = flagWord }

// A property of a host type whose getter answers the type's neutral value:
// read-only, or assignable with a setter that does nothing.
#define INERT_PROPERTY(propertyName, typeName, flagWord) \
    { .name = propertyName, .type = typeName, .flags = flagWord, .getter = INERT_PROPERTY_FUNCTION(typeName) }
#define INERT_ASSIGNABLE_PROPERTY(propertyName, typeName, flagWord)                                           \
    { .name = propertyName, .type = typeName, .flags = flagWord, .getter = INERT_PROPERTY_FUNCTION(typeName), \
      .setter = INERT_SETTER }
// NOLINTEND(bugprone-macro-parentheses)

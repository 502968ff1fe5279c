// Native functions of inert members: each answers the neutral value of its
// declared result and does nothing else.
//
// A catalogue says each member once, as a table row:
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

// The result clause is the text after the last " as " that does not lie
// inside the parameter list.
constexpr Answer answerOfDeclaration(std::string_view declaration) {
    const auto close = declaration.rfind(')');
    const auto as = declaration.rfind(" as ");
    if (as == std::string_view::npos) return Answer::Nothing;
    if (close != std::string_view::npos && as < close) return Answer::Nothing;
    const std::string_view type = declaration.substr(as + 4);
    if (type == "double") return Answer::Real;
    if (type == "Single") return Answer::RealSingle;
    return Answer::Zero;
}

// Property getters answer by the property's type; a Boolean one answers a
// one-byte false.
constexpr Answer answerOfPropertyType(std::string_view type) {
    if (type == "double") return Answer::Real;
    if (type == "Single") return Answer::RealSingle;
    if (type == "Boolean" || type == "boolean") return Answer::FalseByte;
    return Answer::Zero;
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

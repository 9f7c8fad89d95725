// An arithmetic expression in libavutil's syntax (the one of ffmpeg's filter
// options: between(t,10,20), 100+50*sin(t), ...) over named variables.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct AVExpr;

class Expression {
public:
    // Parses text over the variables names (their values are handed to
    // Eval in the same order). Returns null with *error set to libavutil's
    // reason.
    static std::unique_ptr<Expression>
    Parse(const std::string &text, const std::vector<const char *> &names, std::string *error);
    ~Expression();
    Expression(const Expression &) = delete;
    Expression &operator=(const Expression &) = delete;

    // The value for values, one for each name, in the order of the names. An
    // expression keeps state of its own (st(), random()): evaluate it from
    // one thread, in frame order.
    double Eval(const std::vector<double> &values);

private:
    Expression() = default;
    AVExpr *expr_ = nullptr;
    size_t variables_ = 0;
};

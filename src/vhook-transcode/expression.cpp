#include "expression.h"

#include <cassert>

extern "C" {
#include <libavutil/eval.h>
}

std::unique_ptr<Expression> Expression::Parse(const std::string &text,
                                              const std::vector<const char *> &names,
                                              std::string *error)
{
    std::unique_ptr<Expression> e(new Expression);
    std::vector<const char *> list = names;
    list.push_back(nullptr);
    // libavutil logs the part it cannot read at the error level; the message
    // here adds the variables there are, the usual mistake.
    if (av_expr_parse(&e->expr_, text.c_str(), list.data(), nullptr, nullptr, nullptr, nullptr, 0,
                      nullptr) < 0) {
        std::string known;
        for (const char *n : names)
            known += std::string(known.empty() ? "" : ", ") + n;
        *error = "'" + text + "' is not a valid expression (its variables: " + known + ")";
        return nullptr;
    }
    e->variables_ = names.size();
    return e;
}

Expression::~Expression() { av_expr_free(expr_); }

double Expression::Eval(const std::vector<double> &values)
{
    assert(values.size() == variables_);
    return av_expr_eval(expr_, values.data(), nullptr);
}

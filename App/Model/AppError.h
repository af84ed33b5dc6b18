#pragma once

#include <QString>
#include <exception>
#include <string>

namespace zephrilon {

// The model's own failure: one case, carrying the sentence shown to the user.
class AppError : public std::exception {
public:
    enum class Case { message };

    static AppError message(QString text) { return AppError(std::move(text)); }

    Case kind() const { return Case::message; }
    const QString& description() const { return text_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    explicit AppError(QString text) : text_(std::move(text)), what_(text_.toStdString()) {}

    QString text_;
    std::string what_;
};

}  // namespace zephrilon

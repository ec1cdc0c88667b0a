#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace tavex {

// The root of the project's errors. The standard error box shows message() in Portuguese;
// kind() names the class for the program's own use (tests, logs), never for the clerk.
class Error : public std::exception {
 public:
  explicit Error(QString message);
  const QString& message() const { return message_; }
  virtual QString kind() const { return QStringLiteral("Error"); }
  const char* what() const noexcept override { return utf8_.constData(); }

 private:
  QString message_;
  QByteArray utf8_;
};

// Declares a subclass of `Base` whose kind is its own class name.
#define TAVEX_ERROR_CLASS(Name, Base)                               \
  class Name : public Base {                                        \
   public:                                                          \
    using Base::Base;                                               \
    QString kind() const override { return QStringLiteral(#Name); } \
  }

// Class name of any exception; not for the clerk's eyes.
QString errorKind(const std::exception& e);
QString errorMessage(const std::exception& e);

// The text of the standard error box: the lead text (which may be empty) and the message.
QString errorBoxText(const QString& lead, const std::exception& e);

}  // namespace tavex

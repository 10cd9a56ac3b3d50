/*
 * Converts protobuf strings, byte fields and string lists to Qt types for the model conversions.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <google/protobuf/repeated_field.h>

#include <string>

// Small readers shared by the wire-to-model conversions.
namespace marlune::models::wire {

// Decodes the input as UTF-8, so binary fields must use bytes() instead.
inline QString text(const std::string& s) {
  return QString::fromStdString(s);
}

// The explicit size keeps zero bytes inside the data.
inline QByteArray bytes(const std::string& s) {
  return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

inline QStringList texts(const google::protobuf::RepeatedPtrField<std::string>& list) {
  QStringList out;
  out.reserve(list.size());
  for (const auto& s : list) {
    out.append(text(s));
  }
  return out;
}

}  // namespace marlune::models::wire

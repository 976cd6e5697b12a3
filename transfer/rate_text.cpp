#include "rate_text.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace morvane {
namespace {

constexpr int kDecimals = 2;
// Decimal digits a double holds reliably; rounding works on these, so that
// a value typed as 7.125 or 1.005 rounds as written.
constexpr int kReliableDigits = 15;

}  // namespace

std::string LocaleDecimalPoint() {
  const std::lconv* conv = std::localeconv();
  if (conv == nullptr || conv->decimal_point == nullptr || conv->decimal_point[0] == '\0')
    return ".";
  return conv->decimal_point;
}

std::string RateText(double value, int precision, std::string_view decimalPoint) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (precision < 1) precision = 1;
  const bool negative = value < 0;
  const double magnitude = std::fabs(value);

  // Significant digits and decimal exponent of the first one, in the
  // C locale's format ("d.ddd...e+XX"), independent of the separator.
  std::string digits;
  int exponent = 0;
  if (magnitude != 0) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*e", kReliableDigits - 1, magnitude);
    for (const char* p = buffer; *p != '\0' && *p != 'e'; ++p)
      if (*p >= '0' && *p <= '9') digits.push_back(*p);
    const char* e = buffer;
    while (*e != '\0' && *e != 'e') ++e;
    if (*e == 'e') exponent = std::atoi(e + 1);
  }

  // Digits kept: P significant ones, or as many as reach the second decimal.
  int kept = precision < exponent + 1 + kDecimals ? precision : exponent + 1 + kDecimals;
  std::string rounded;  // kept digits, first one at 10^exponent
  if (digits.empty() || kept < 0) {
    rounded.clear();
  } else {
    const bool roundUp = static_cast<std::size_t>(kept) < digits.size() && digits[kept] >= '5';
    rounded = digits.substr(0, static_cast<std::size_t>(kept));
    if (roundUp) {
      int i = kept - 1;
      while (i >= 0 && rounded[i] == '9') rounded[i--] = '0';
      if (i >= 0) {
        ++rounded[i];
      } else {
        // Carried past the first digit (9.99 -> 10.0, or 0.006 -> 0.01).
        rounded.insert(rounded.begin(), '1');
        ++exponent;
        if (rounded.size() > 1) rounded.pop_back();
      }
    }
    if (rounded.find_first_not_of('0') == std::string::npos) rounded.clear();
  }

  std::string out;
  if (rounded.empty()) {
    out = "0";
    out += decimalPoint;
    out += std::string(kDecimals, '0');
    return out;
  }
  if (negative) out = "-";

  // The digit standing at 10^power, 0 past the kept ones.
  auto digitAt = [&](int power) {
    const int index = exponent - power;
    return index >= 0 && index < static_cast<int>(rounded.size()) ? rounded[index] : '0';
  };

  if (exponent + 1 <= precision) {
    if (exponent < 0) {
      out += '0';
    } else {
      for (int power = exponent; power >= 0; --power) out += digitAt(power);
    }
    out += decimalPoint;
    for (int power = -1; power >= -kDecimals; --power) out += digitAt(power);
    return out;
  }

  out += rounded[0];
  std::string rest = rounded.substr(1);
  while (!rest.empty() && rest.back() == '0') rest.pop_back();
  if (!rest.empty()) {
    out += decimalPoint;
    out += rest;
  }
  out += 'E';
  out += std::to_string(exponent);
  return out;
}

std::string RateText(double value, int precision) {
  return RateText(value, precision, LocaleDecimalPoint());
}

double RatePerSecondKiB(double bytes, long long milliseconds) {
  if (milliseconds <= 0) return 0;
  return bytes / (static_cast<double>(milliseconds) / 1000.0 * 1024.0);
}

}  // namespace morvane

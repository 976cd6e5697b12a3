/*
 * Fits and wraps texts for labels and tool tips, and adapts Qt's line edit, check box and combo
 * box to this window. An edit in OemLineEdit passes through OemValidator, which compares the text
 * with the one it last saw and converts only the part that is new. SetProgramText takes the same
 * path with conversion held off, so the remembered text stays current. PortComboBox brings its
 * index into line with the typed text before it raises Change.
 */
#include "ui/controls.h"

#include <QKeyEvent>
#include <algorithm>
#include <QSignalBlocker>
#include <QTextDocument>

#include "ui/cp437.h"

namespace morvane::ui {

QString PlainToolTip(const QString& text) {
  return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

FittedText FitText(const QString& whole, const QFontMetrics& metrics, int room, Qt::TextElideMode mode) {
  const QString shown = metrics.elidedText(whole, mode, std::max(0, room));
  return {shown, shown != whole ? PlainToolTip(whole) : QString()};
}

QString WrapLines(const QString& text, int columns) {
  QStringList out;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    QString rest = line;
    while (rest.size() > columns) {
      // The search starts at `columns` itself, because a space there is dropped and leaves a full
      // line: with 5 columns "hello world" becomes "hello" and "world". A space at 0 does not
      // count, since it would give an empty line.
      qsizetype cut = rest.lastIndexOf(QLatin1Char(' '), columns);
      const bool atSpace = cut > 0;
      if (!atSpace) {
        cut = columns;
        // Never between the two halves of a character outside the basic plane.
        if (rest[cut - 1].isHighSurrogate()) --cut;
      }
      out << rest.left(cut);
      rest = rest.mid(atSpace ? cut + 1 : cut);
    }
    out << rest;
  }
  return out.join(QLatin1Char('\n'));
}

QValidator::State OemValidator::validate(QString& input, int& pos) const {
  if (!enabled_ || programText_) {
    // Remembered even when nothing is converted, or the next edit would be compared with an
    // outdated text and old characters taken for new ones.
    last_ = input;
    return Acceptable;
  }
  // The part that changed: what lies between the longest common start and
  // the longest common end of the texts before and after the edit, never
  // splitting a surrogate pair.
  const qsizetype maxCommon = std::min(last_.size(), input.size());
  qsizetype head = 0;
  while (head < maxCommon && last_[head] == input[head]) ++head;
  if (head > 0 && input[head - 1].isHighSurrogate()) --head;
  qsizetype tail = 0;
  // From "ab" to "aXb" head and tail are both 1 and "X" is the insertion. Limiting the tail to
  // what the head left over keeps the two from overlapping: "aa" to "aaa" gives head 2, tail 0 and
  // one inserted "a".
  while (tail < maxCommon - head && last_[last_.size() - 1 - tail] == input[input.size() - 1 - tail])
    ++tail;
  if (tail > 0 && input[input.size() - tail].isLowSurrogate()) --tail;

  const QString inserted = input.mid(head, input.size() - head - tail);
  if (!inserted.isEmpty()) {
    const std::u32string typed = inserted.toStdU32String();
    const QString converted = QString::fromStdU32String(Cp437RoundTrip(typed));
    if (converted != inserted) {
      const bool cursorAfterInsert = pos >= head + inserted.size();
      input = input.left(head) + converted + input.right(tail);
      // The length can change: a character outside the basic plane takes two units and comes back
      // as "?", one unit, so a cursor at 2 moves to 1.
      if (cursorAfterInsert) pos += converted.size() - inserted.size();
      pos = std::clamp<int>(pos, 0, static_cast<int>(input.size()));
    }
  }
  last_ = input;
  return Acceptable;
}

OemLineEdit::OemLineEdit(QWidget* parent) : QLineEdit(parent), validator_(new OemValidator(this)) {
  setValidator(validator_);
}

void OemLineEdit::SetProgramText(const QString& text) {
  // setText runs the validator before it returns, so the flag needs to be up only around this
  // call.
  validator_->SetProgramText(true);
  setText(text);
  validator_->SetProgramText(false);
}

namespace {
bool IsEnter(const QKeyEvent* event) {
  return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}
}  // namespace

void AttributeCheckBox::keyPressEvent(QKeyEvent* event) {
  if (IsEnter(event)) {
    event->ignore();  // on to the window, which presses its default button
    return;
  }
  QCheckBox::keyPressEvent(event);
}

void AttributeCheckBox::keyReleaseEvent(QKeyEvent* event) {
  if (IsEnter(event)) {
    event->ignore();
    return;
  }
  QCheckBox::keyReleaseEvent(event);
}

PortComboBox::PortComboBox(QWidget* parent, const QStringList& items, const QString& prompt)
    : QComboBox(parent) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  setCompleter(nullptr);
  setItemDelegate(new FixedHeightDelegate(kItemHeight, this));
  addItems(items);
  // Adding items to an empty box selects the first one. Clearing that also clears the text, so the
  // prompt has to come after it; the signals are connected last, so none of this raises Change.
  setCurrentIndex(-1);
  setEditText(prompt);
  connect(this, &QComboBox::activated, this, [this](int) { emit Change(); });
  connect(lineEdit(), &QLineEdit::textEdited, this, &PortComboBox::OnTextEdited);
}

void PortComboBox::OnTextEdited(const QString& text) {
  const int named = findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (named != currentIndex()) {
    // setEditText moves the cursor to the end, which would disturb typing in the middle of the
    // text.
    const int cursor = lineEdit()->cursorPosition();
    {
      const QSignalBlocker quiet(this);
      setCurrentIndex(named);   // -1 empties an editable box's text ...
      setEditText(text);        // ... so the typed text goes back
    }
    lineEdit()->setCursorPosition(cursor);
  }
  emit Change();
}

}  // namespace morvane::ui

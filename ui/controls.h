// The window's standard controls, with the habits this window asks of them
// where Qt's own differ.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QValidator>

namespace morvane::ui {

// A tool tip that shows `text` as it stands. Qt draws a tool tip as rich
// text when it looks like markup: such a text is escaped; any other stays
// plain, so that it shows on one line unless wider than the screen.
QString PlainToolTip(const QString& text);

// A text fitted into `room` pixels of `metrics`: cut with "…" where `mode`
// says when it is wider, and then whole in its tool tip (empty when it fits).
struct FittedText {
  QString shown;
  QString toolTip;
};
FittedText FitText(const QString& whole, const QFontMetrics& metrics, int room, Qt::TextElideMode mode);

// Tool tips of our own texts keep to lines of at most this many characters.
inline constexpr int kToolTipColumns = 60;

// `text` broken into lines of at most `columns` characters: at spaces where
// it has them, else within a word (a long name); its own line breaks stay.
QString WrapLines(const QString& text, int columns = kToolTipColumns);

// Checks each edit the user makes in an OemLineEdit: once the conversion is
// on, the characters just typed, pasted or dropped are taken through code
// page 437 and back. Text the program sets passes unchanged.
class OemValidator final : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override;
  void SetEnabled(bool on) { enabled_ = on; }
  bool Enabled() const { return enabled_; }
  void SetProgramText(bool on) { programText_ = on; }

 private:
  bool enabled_ = false;
  bool programText_ = false;
  mutable QString last_;  // the text as it stood after the previous change
};

// The file-name box.
class OemLineEdit final : public QLineEdit {
 public:
  explicit OemLineEdit(QWidget* parent);
  // Switches the OEM conversion of typed text on; on again changes nothing.
  void SetOemConvert(bool on) { validator_->SetEnabled(on); }
  bool OemConvert() const { return validator_->Enabled(); }
  // Sets the text as the program does: never converted.
  void SetProgramText(const QString& text);

 private:
  OemValidator* validator_;
};

// An attribute box. Enter goes on to the window's default button, also
// under themes whose check boxes take Enter as a press.
class AttributeCheckBox final : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
};

// List items of one fixed height.
class FixedHeightDelegate final : public QStyledItemDelegate {
 public:
  FixedHeightDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
  }

 private:
  int height_;
};

// The port combo box: editable, inserts nothing typed, offers no completion.
// Its item index (currentIndex) names the item whose text the box shows
// exactly, -1 for none: after an edit to a text that names no item it is
// -1. Choosing an item from the list and editing the text both raise Change.
class PortComboBox final : public QComboBox {
  Q_OBJECT

 public:
  PortComboBox(QWidget* parent, const QStringList& items, const QString& prompt);
  static constexpr int kItemHeight = 13;  // of the items in the list

 signals:
  void Change();

 private:
  void OnTextEdited(const QString& text);
};

}  // namespace morvane::ui

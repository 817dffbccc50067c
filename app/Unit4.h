// The stored settings and the options dialog that holds two of them.
//
// Five values live in QSettings("Tarnwell", "Reelsmith"): "Output Folder"
// (text), "ComboOutputFormat" (list position of the output entry),
// "Overwrite" (1 or 0), "DropDownItems" and "LetterBox" (list position). They
// are read once, when the dialog is created, and written when the main window
// is closed with its close box.
#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;
class QSpinBox;
class TForm1;

class TForm4 : public QDialog {
public:
    // Creates the dialog hidden and loads the stored settings into it and
    // into the main window.
    explicit TForm4(TForm1& Form1);

    QCheckBox* CheckBoxOverWrite;
    QSpinBox* SpinEdit1; // rows the opened output format list shows
    QPushButton* Button1;

    // Applies the stored values in order. A missing or wrongly typed value
    // stops the reading and writes the current state of all five back, so
    // the store is repaired with the defaults of what had not been read.
    void LoadSettings();
    // Writes the five values; errors are ignored.
    void SaveSettings() const;

    void SpinEdit1Change();
    void Button1Click();

private:
    TForm1& FForm1;
};

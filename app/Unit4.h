// The stored settings and the options dialog that holds three of them.
//
// Six values live in QSettings("Tarnwell", "Reelsmith"): "Output Folder"
// (text), "ComboOutputFormat" (list position of the output entry),
// "Overwrite" (1 or 0), "DropDownItems", "LetterBox" (list position) and
// "SimultaneousFiles" (files converted at the same time). They are read once,
// when the dialog is created, and written when the main window is closed with
// its close box.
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
    // Files converted at the same time: 1 to the number of cores, 1 at first.
    QSpinBox* SpinSimultaneous;
    QPushButton* Button1;

    // Applies the stored values in order. A missing or wrongly typed value
    // stops the reading and writes the current state of all six back, so
    // the store is repaired with the defaults of what had not been read.
    void LoadSettings();
    // Writes the six values; errors are ignored.
    void SaveSettings() const;

    void SpinEdit1Change();
    void Button1Click();

private:
    TForm1& FForm1;
};

/*
 * Reads and writes the six stored options and builds the options dialog that holds the overwrite
 * check box and two spin boxes. The constructor lays out and connects the controls, then calls
 * LoadSettings. LoadSettings applies each value to this dialog or to the main window through
 * helpers that throw TSettingsError on a missing or wrongly typed entry, and its catch answers by
 * calling SaveSettings.
 */
#include "Unit4.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

#include "Unit1.h"
#include "WrappedCheckBox.h"

namespace {

// This is the lower bound and starting value of the drop-down rows box, so a stored smaller count,
// say 5, is raised to 26 when applied.
constexpr int MinDropDownItems = 26;
// The overwrite caption runs over two lines of about this many characters.
constexpr int OverwriteCaptionColumns = 26;

// These are the key names in the store. Renaming any key but the folder's makes its stored value
// read as missing, which LoadSettings treats as an error.
const QString OutputFolderValue = QStringLiteral("Output Folder");
const QString OutputFormatValue = QStringLiteral("ComboOutputFormat");
const QString OverwriteValue = QStringLiteral("Overwrite");
const QString DropDownItemsValue = QStringLiteral("DropDownItems");
const QString LetterBoxValue = QStringLiteral("LetterBox");
const QString SimultaneousValue = QStringLiteral("SimultaneousFiles");

// A stored value that is missing or of the wrong type.
struct TSettingsError {};

QSettings OpenSettings()
{
    return QSettings(QStringLiteral("Tarnwell"), QStringLiteral("Reelsmith"));
}

// A missing text reads as empty.
QString ReadString(const QSettings& Settings, const QString& Name)
{
    const QVariant value = Settings.value(Name);
    if (!value.isValid())
        return {};
    if (value.typeId() != QMetaType::QString)
        throw TSettingsError{};
    return value.toString();
}

// Stored integers come back as text from a settings file and as numbers from
// a registry; anything else, a fraction included, is the wrong type.
int ReadInteger(const QSettings& Settings, const QString& Name)
{
    const QVariant value = Settings.value(Name);
    bool ok = false;
    int result = 0;
    if (value.typeId() == QMetaType::QString)
        result = value.toString().toInt(&ok);
    else if (value.typeId() == QMetaType::Int)
        result = value.toInt(&ok);
    // ok stays false when the entry is missing or of any other type, so both reach the throw. A
    // stored 12 or "12" gives 12, while a double or "1.5" throws.
    if (!ok)
        throw TSettingsError{};
    return result;
}

bool ReadBool(const QSettings& Settings, const QString& Name)
{
    // Any nonzero integer counts as true, matching the 1 or 0 that SaveSettings writes.
    return ReadInteger(Settings, Name) != 0;
}

} // namespace

TForm4::TForm4(TForm1& Form1) : QDialog(&Form1), FForm1(Form1)
{
    SetDesignFont(*this);
    setWindowTitle("Additional Options");
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* group = new QGroupBox(" Additional Options ", this);
    CheckBoxOverWrite = new TWrappedCheckBox("Overwrite Existing File With The Same Name", OverwriteCaptionColumns, group);
    SpinEdit1 = new QSpinBox(group);
    SpinEdit1->setRange(MinDropDownItems, OutputFormatRowCount());
    SpinEdit1->setValue(MinDropDownItems);
    SpinSimultaneous = new QSpinBox(group);
    // std::max keeps the upper bound at least 1 whatever idealThreadCount reports; with 8 cores
    // the range is 1 to 8.
    SpinSimultaneous->setRange(1, std::max(1, QThread::idealThreadCount()));
    SpinSimultaneous->setValue(1);
    auto* groupLayout = new QFormLayout(group);
    groupLayout->addRow(CheckBoxOverWrite);
    groupLayout->addRow(new QLabel("Drop Down Items in Output Format List", group), SpinEdit1);
    groupLayout->addRow(new QLabel("Files converted at the same time", group), SpinSimultaneous);
    Button1 = new QPushButton("Done", this);
    auto* form = new QVBoxLayout(this);
    form->setSizeConstraint(QLayout::SetFixedSize);
    form->addWidget(group);
    form->addWidget(Button1, 0, Qt::AlignRight);

    // This is connected before LoadSettings, so a loaded drop-down count reaches the main window
    // through SpinEdit1Change.
    connect(SpinEdit1, &QSpinBox::valueChanged, this, [this] { SpinEdit1Change(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    if (IsVistaOrLater())
        SetVistaFont(*this);
    LoadSettings();
}

void TForm4::LoadSettings()
{
    const QSettings settings = OpenSettings();
    try {
        FForm1.EditOutputFolder->setText(ReadString(settings, OutputFolderValue));
        // A position that is not an entry (a separator, or past the end)
        // is ignored like a negative one: the first entry stays chosen.
        const int format = ReadInteger(settings, OutputFormatValue);
        if (FindOutputFormat(FForm1.ComboOutputFormat->itemText(format)))
            FForm1.ComboOutputFormat->setCurrentIndex(format);
        CheckBoxOverWrite->setChecked(ReadBool(settings, OverwriteValue));
        // Negative counts are skipped. Other counts are clamped to the box's range by setValue, so
        // 5 becomes 26.
        if (const int items = ReadInteger(settings, DropDownItemsValue); items >= 0)
            SpinEdit1->setValue(items);
        if (const int letterBox = ReadInteger(settings, LetterBoxValue);
            letterBox >= 0 && letterBox < FForm1.ComboLetterBox->count())
            FForm1.ComboLetterBox->setCurrentIndex(letterBox);
        // Brought into range by the box, like the drop-down count.
        SpinSimultaneous->setValue(ReadInteger(settings, SimultaneousValue));
    } catch (const TSettingsError&) {
        // Values read before the failing one are already applied, and the rest keep their
        // defaults. Writing all six back replaces the bad or missing entry, so the next start
        // finds every key.
        SaveSettings();
    }
}

void TForm4::SaveSettings() const
{
    QSettings settings = OpenSettings();
    settings.setValue(OutputFolderValue, FForm1.EditOutputFolder->text());
    settings.setValue(OutputFormatValue, FForm1.ComboOutputFormat->currentIndex());
    // The flag is stored as an integer because ReadBool reads it through ReadInteger.
    settings.setValue(OverwriteValue, CheckBoxOverWrite->isChecked() ? 1 : 0);
    settings.setValue(DropDownItemsValue, SpinEdit1->value());
    settings.setValue(LetterBoxValue, FForm1.ComboLetterBox->currentIndex());
    settings.setValue(SimultaneousValue, SpinSimultaneous->value());
}

void TForm4::SpinEdit1Change()
{
    FForm1.CurrentComboDropDownItem = SpinEdit1->value();
    FForm1.ComboOutputFormat->setMaxVisibleItems(SpinEdit1->value());
}

void TForm4::Button1Click()
{
    close();
}

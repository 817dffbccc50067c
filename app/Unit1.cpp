/*
 * Builds and drives the main window. It creates the tool row, output row, file list, settings
 * groups, progress row and status bar in code, wires buttons and menu actions to handler methods,
 * and sets the fonts, the program icon and the initial list contents. The constructor runs
 * CreateControls, CreateMenus and ConnectConversionRun before FormCreate loads the encoder
 * libraries; when loading fails, FStartupFailed is set and the about box and options dialog are
 * not created. Globals such as ConversionInProgress and VolumeLevel hold run and volume state that
 * the conversion code also reads and writes. A custom delegate draws the list's grid lines,
 * centred columns and overflow tooltips.
 */
#include "Unit1.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QOperatingSystemVersion>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSlider>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>
#include <exception>
#include <iterator>
#include <memory>
#include <utility>

#include "AboutBox.h"
#include "AddJob.h"
#include "HelpFile.h"
#include "Unit4.h"

// True while any run place is busy. While it is set, closing the window, clearing the list and
// choosing another output folder are refused.
bool ConversionInProgress = false;
bool StoppedByUser = false;
// The value from VolumeSteps for the slider's position; 255 is both the 100% step and the
// fallback.
int VolumeLevel = 0;
// The last output format row that was not a separator, restored when a separator row becomes
// current.
int LastOutputFormatIndex = 0;

// In TOpenDialog's form. The trailing "|" leaves an empty last part that QtNameFilters passes
// over, and the spaces after ";" are trimmed there.
const QString OpenDialogFilter = QStringLiteral(
    "All Supported Files|*.mov;*.qt;*.mp4;*.m4a;*.m4v|QuickTime Files (*.mov, *.qt, *.m4v)|*.mov; *.qt; *.m4v|"
    "MPEG-4 Audio Files (*.m4a, *.mp4)|*.m4a; *.mp4|");

QString DurationToText(int64_t Duration)
{
    // Fractions of a second are dropped and hours are not wrapped. "%.2lld" pads each field to at
    // least two digits, so 3,723,000,000 µs gives "01:02:03", and 100 hours print as "100".
    const int64_t seconds = Duration / 1000000;
    return QString::asprintf("%.2lld:%.2lld:%.2lld", static_cast<long long>(seconds / 60 / 60),
                             static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
}

void SetDesignFont(QWidget& Form)
{
    QFont font = Form.font();
    font.setPointSize(8);
    Form.setFont(font);
}

bool IsVistaOrLater()
{
    // Systems other than Windows always count as later; on Windows only a major version above 5
    // does.
    return QOperatingSystemVersion::currentType() != QOperatingSystemVersion::Windows ||
           QOperatingSystemVersion::current().majorVersion() > 5;
}

void SetVistaFont(QWidget& Form)
{
    const QString family = QStringLiteral("Segoe UI");
    QFont font = Form.font();
    // Skipped when the family is already set, so repeated calls do not grow the size again, and
    // skipped when the font is not installed.
    if (!IsVistaOrLater() || font.family().compare(family, Qt::CaseInsensitive) == 0 ||
        !QFontDatabase::hasFamily(family))
        return;
    font.setPointSizeF(font.pointSizeF() + 1);
    font.setFamily(family);
    Form.setFont(font);
}

void TDropDownComboBox::showPopup()
{
    // The callback runs before the popup is laid out, so a change such as the visible row count
    // takes effect in this drop-down.
    if (OnDropDown)
        OnDropDown();
    QComboBox::showPopup();
}

namespace {

constexpr int ClientWidth = 760;
constexpr int ClientHeight = 513;
constexpr int ToolTipDuration = 30000;
constexpr int GridLineWidth = 1;
// The visible row count set right after the output format list is filled, before the options
// dialog supplies its own.
constexpr int InitialDropDownItems = 25;
// Used when the options dialog does not exist (yet).
constexpr int DefaultDropDownItems = 25;

struct TColumn {
    const char* Caption;
    int Width;
};
// Index c of this table is the list's column index; widths are in pixels and add up to 722.
constexpr TColumn ListColumns[] = {{"Video File Name", 310}, {"Video Size", 90}, {"FrameRate", 80},
                                   {"Duration", 60},         {"Output", 65},     {"Progress", 57},
                                   {"Frames", 60}};

// The index is the slider position (0 to 10, 11 steps), and the number is what VolumeLevel takes.
// The scale is not linear: 100% is 255, while 200% is 600.
constexpr std::pair<const char*, int> VolumeSteps[] = {
    {"0%", 1},     {"20%", 50},   {"40%", 100},  {"60%", 150},  {"80%", 200}, {"100%", 255},
    {"120%", 300}, {"140%", 350}, {"160%", 400}, {"180%", 450}, {"200%", 600}};

// What the settings lists hold before the first output entry fills them.
// The aspect-ratio list is filled while the window is created.
const TProfile DesignedLists{
    .VideoCodec = Fill({"MPEG4", "XVid", "H264"}, "MPEG4"),
    .AudioCodec = Only("MP3"),
    .VideoSize = Fill({"Original Video Size", "128 x 96   (SQCIF)", "160 x 120 (QVGA)", "176 x 120",
                       "176 x 144 (QCIF)", "192 x 144", "208 x 176", "220 x 176", "240 x 180", "320 x 200",
                       "320 x 240 (VGA)", "352 x 240", "352 x 288 (CIF)", "480 x 272", "480 x 360", "480 x 480",
                       "480 x 576", "624 x 352", "640 x 352", "640 x 480", "704 x 576 (CIF)", "720 x 480",
                       "720 x 576"},
                      "Original Video Size"),
    .VideoBitrate = Fill({"128 Kbps", "192 Kbps", "200 Kbps", "216 Kbps", "384 Kbps", "512 Kbps", "640 Kbps",
                          "768 Kbps", "1000 Kbps", "1200 Kbps", "1500 Kbps", "2000 Kbps", "2500 Kbps"},
                         "512 Kbps"),
    .VideoFramerate = Fill({" Auto", "10.0 fps", "14.985 fps", "15.0 fps", "23.976 fps", "25.0 fps", "29.97 fps",
                            "30.0 fps"},
                           " Auto"),
    .AudioBitrate = Fill({"32 Kbps", "48 Kbps", "56 Kbps", "64 Kbps", "80 Kbps", "96 Kbps", "112 Kbps", "128 Kbps",
                          "160 Kbps", "192 Kbps"},
                         "128 Kbps"),
    .SamplingRate = Fill({"11025 Hz", "12000 Hz", "16000 Hz", "22050 Hz", "32000 Hz", "44100 Hz", "48000 Hz"},
                         "44100 Hz"),
    .AudioChannels = Fill({"Stereo", "Mono"}, "Stereo"),
    .AspectRatio = Kept(),
};

// Centres the sub-item columns and draws grid lines between the cells. A
// path too long for its column loses its middle, so the file name stays in
// sight; a cell too narrow for its text shows the whole text as a tooltip,
// under the row's own tooltip (why it failed) when it has one, for as long
// as the list's other tooltips stay.
class TListViewDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent* Event, QAbstractItemView* View, const QStyleOptionViewItem& Option,
                   const QModelIndex& Index) override
    {
        // Only ToolTip events on cells too narrow for their content are handled here; the size
        // hint includes the grid line pixel, so it is compared against the full cell rectangle.
        // All other events get the default handling, which shows the row's own tooltip.
        if (Event->type() == QEvent::ToolTip && sizeHint(Option, Index).width() > Option.rect.width()) {
            const QString rowTip = Index.data(Qt::ToolTipRole).toString();
            const QString text = Index.data().toString();
            // The row's tip comes first and the cell's full text follows on a new line. Passing
            // Option.rect hides the tip once the pointer leaves the cell.
            QToolTip::showText(Event->globalPos(), rowTip.isEmpty() ? text : rowTip + '\n' + text, View,
                               Option.rect, View->toolTipDuration());
            return true;
        }
        return QStyledItemDelegate::helpEvent(Event, View, Option, Index);
    }

    // The grid lines take the last pixel column and row of a cell; the
    // content gets the full room it asks for above and left of them.
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        return QStyledItemDelegate::sizeHint(Option, Index) + QSize(GridLineWidth, GridLineWidth);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override
    {
        QStyledItemDelegate::initStyleOption(Option, Index);
        // The file name column elides its middle; every other column is centred.
        if (Index.column() == lcFileName)
            Option->textElideMode = Qt::ElideMiddle;
        else
            Option->displayAlignment = Qt::AlignCenter;
    }

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        QStyleOptionViewItem content(Option);
        // The content is painted in a rectangle one pixel smaller at the right and bottom, so text
        // never covers the grid lines drawn next.
        content.rect.adjust(0, 0, -GridLineWidth, -GridLineWidth);
        QStyledItemDelegate::paint(Painter, content, Index);
        Painter->save();
        // The pen is saved and restored around the lines so the painter's state is as it was for
        // whoever paints next.
        Painter->setPen(Option.palette.color(QPalette::Midlight));
        // Each cell draws only its right and bottom edges; with its neighbours' edges these form
        // the full grid.
        Painter->drawLine(Option.rect.topRight(), Option.rect.bottomRight());
        Painter->drawLine(Option.rect.bottomLeft(), Option.rect.bottomRight());
        Painter->restore();
    }
};

QToolButton* MakeToolButton(QWidget* Parent, const QString& Caption, QStyle::StandardPixmap Icon)
{
    // The button is parented to Parent, so Qt deletes it together with the parent.
    auto* button = new QToolButton(Parent);
    button->setText(Caption);
    button->setIcon(Parent->style()->standardIcon(Icon));
    button->setIconSize(QSize(24, 24));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    QFont font = button->font();
    font.setBold(true);
    button->setFont(font);
    return button;
}

// A film frame with a play mark.
QIcon ProgramIcon()
{
    // Drawn once at 64×64 on a transparent background; Qt scales the icon for smaller sizes.
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2b, 0x4a, 0x6f));
    painter.drawRoundedRect(QRectF(4, 8, 56, 48), 6, 6);
    painter.setBrush(Qt::white);
    // x takes the values 9, 19, 29, 39 and 49, giving five holes along the top and five along the
    // bottom.
    for (int x = 9; x < 56; x += 10) {
        painter.drawRect(QRectF(x, 11, 5, 5));
        painter.drawRect(QRectF(x, 48, 5, 5));
    }
    painter.setBrush(QColor(0xf0, 0xa0, 0x30));
    painter.drawPolygon(QPolygonF({QPointF(26, 22), QPointF(42, 32), QPointF(26, 42)}));
    return QIcon(pixmap);
}

// Up to 15 significant digits without trailing zeros, in the user's notation
// but without digit grouping: 30000/1001 gives 29.97002997003. Empty when the
// rate is not a number.
QString FrameRateText(AVRational Rate)
{
    // num and den are ints, but num is converted to double first. A den of 0 gives infinity or
    // NaN, which isfinite rejects.
    const double value = static_cast<double>(Rate.num) / Rate.den;
    if (!std::isfinite(value))
        return {};
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // 'g' with 15 digits drops trailing zeros, so 25/1 gives "25".
    return locale.toString(value, 'g', 15);
}

// "MP4 - MPEG-4 Video (*.mp4)" gives "MP4".
QString FormatIdOfCaption(const QString& Caption)
{
    const QString text = Caption.trimmed();
    // Only the first "*." pattern is used; a caption without one gives an empty id.
    const qsizetype start = text.indexOf("*.");
    if (start < 0)
        return {};
    const qsizetype end = text.indexOf(')', start + 2);
    // In "MP4 - MPEG-4 Video (*.mp4)", the text between "*." and ")" is "mp4", which gives "MP4".
    // Without a ")", the rest of the text is taken.
    return text.mid(start + 2, end < 0 ? -1 : end - start - 2).toUpper();
}

// The separator rows between the groups of the output format list cannot be
// chosen; the arrow keys and the mouse wheel pass over them.
void DisableSeparatorRows(QComboBox& Combo)
{
    // Only the combo's default QStandardItemModel is handled; with any other model the rows stay
    // enabled.
    auto* model = qobject_cast<QStandardItemModel*>(Combo.model());
    if (!model)
        return;
    for (int row = 0; row < model->rowCount(); ++row)
        if (IsOutputFormatSeparator(model->item(row)->text()))
            model->item(row)->setEnabled(false);
}

QFrame* MakeSeparator(QWidget* Parent)
{
    auto* line = new QFrame(Parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

// RunPlaces gets the window's own encoder as the first place and a callback that connects each
// encoder it works with. CreateMenus runs after CreateControls because its actions connect to the
// tool buttons, and FormCreate needs every control in place.
TForm1::TForm1(TDialogs& Dialogs, QWidget* Parent)
    : QMainWindow(Parent), FFEncoder1(std::make_unique<TFFEncoder>()),
      RunPlaces([this](TFFEncoder& Encoder) { ConnectEncoder(Encoder); }, FFEncoder1.get()), FDialogs(Dialogs)
{
    FMonotonic.start();
    CreateControls();
    CreateMenus();
    ConnectConversionRun();
    FStartupFailed = !FormCreate();
    // After a failed start, FormAbout and Form4 stay empty.
    if (FStartupFailed)
        return;
    FormAbout = std::make_unique<TFormAbout>(*this, Dialogs);
    Form4 = std::make_unique<TForm4>(*this);
}

TForm1::~TForm1()
{
    // The encoder serves window messages while it winds down; no run may
    // go on meanwhile.
    TimerConvertAgain.stop();
    // The add worker uses the probe and the add command's job.
    WorkerThread1.StopAndWait();
}

void TForm1::CreateControls()
{
    // The font is set before any child exists, so every control is created with the 8-point font.
    SetDesignFont(*this);
    setWindowIcon(ProgramIcon());
    auto* client = new QWidget(this);
    setCentralWidget(client);
    auto* regions = new QVBoxLayout(client);
    regions->setContentsMargins(6, 2, 6, 2);
    regions->setSpacing(4);

    auto* toolRow = new QHBoxLayout;
    ButtonAddFile = MakeToolButton(client, "Add File", QStyle::SP_FileIcon);
    ButtonAddFolder = MakeToolButton(client, "Add Folder", QStyle::SP_DirIcon);
    ButtonRemove = MakeToolButton(client, "Remove File", QStyle::SP_DialogDiscardButton);
    ButtonClear = MakeToolButton(client, "Clear All ", QStyle::SP_DialogResetButton);
    ButtonStopConvert = MakeToolButton(client, "Stop Convert", QStyle::SP_MediaStop);
    ButtonConvert = MakeToolButton(client, "Go Convert ", QStyle::SP_MediaPlay);
    toolRow->addWidget(ButtonAddFile);
    toolRow->addWidget(ButtonAddFolder);
    toolRow->addWidget(ButtonRemove);
    toolRow->addWidget(ButtonClear);
    toolRow->addWidget(MakeSeparator(client));
    toolRow->addWidget(ButtonStopConvert);
    toolRow->addWidget(MakeSeparator(client));
    toolRow->addWidget(ButtonConvert);
    toolRow->addStretch();
    regions->addLayout(toolRow);

    auto* outputRow = new QHBoxLayout;
    auto* folderColumn = new QVBoxLayout;
    folderColumn->setSpacing(2);
    folderColumn->addWidget(new QLabel("Output Folder :", client));
    auto* folderLine = new QHBoxLayout;
    EditOutputFolder = new QLineEdit(client);
    // The output folder is never typed in: it changes only through the folder chooser.
    EditOutputFolder->setReadOnly(true);
    EditOutputFolder->setEnabled(false);
    ButtonBrowseForFolder = new QToolButton(client);
    ButtonBrowseForFolder->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    ButtonBrowseForFolder->setToolTip("Choose the output folder");
    folderLine->addWidget(EditOutputFolder, 1);
    folderLine->addWidget(ButtonBrowseForFolder);
    folderColumn->addLayout(folderLine);
    auto* formatColumn = new QVBoxLayout;
    formatColumn->setSpacing(2);
    formatColumn->addWidget(new QLabel("Set Output Format :", client));
    ComboOutputFormat = new TDropDownComboBox(client);
    // A list that drops down as a plain list in every style: styles that
    // open it as a menu over the current entry ignore the row count the
    // options dialog sets.
    ComboOutputFormat->setStyleSheet("combobox-popup: 0");
    formatColumn->addWidget(ComboOutputFormat);
    outputRow->addLayout(folderColumn, 1);
    outputRow->addWidget(MakeSeparator(client));
    outputRow->addLayout(formatColumn, 1);
    regions->addLayout(outputRow);

    ListView1 = new QTreeWidget(client);
    // The column count comes from ListColumns, so that table alone decides how many columns there
    // are.
    ListView1->setColumnCount(std::size(ListColumns));
    ListView1->setRootIsDecorated(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setAllColumnsShowFocus(true);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The delegate is parented to the list, so it is deleted with it.
    ListView1->setItemDelegate(new TListViewDelegate(ListView1));
    // With stretching off, each column keeps the width from ListColumns.
    ListView1->header()->setStretchLastSection(false);
    ListView1->header()->setSectionsMovable(false);
    for (int c = 0; c < int(std::size(ListColumns)); ++c) {
        ListView1->headerItem()->setText(c, ListColumns[c].Caption);
        // Header alignment follows the delegate: the file name is left-aligned and the other
        // columns are centred.
        ListView1->headerItem()->setTextAlignment(c, c == lcFileName ? Qt::AlignLeft | Qt::AlignVCenter
                                                                       : Qt::AlignCenter);
        ListView1->header()->resizeSection(c, ListColumns[c].Width);
    }
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    regions->addWidget(ListView1, 1);

    auto* groups = new QHBoxLayout;
    // Each group is added with stretch 1, so the three groups share the width equally.
    auto makeGroup = [&](const QString& Caption) {
        auto* group = new QGroupBox(Caption, client);
        auto* form = new QFormLayout(group);
        form->setContentsMargins(6, 4, 6, 4);
        form->setVerticalSpacing(3);
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        groups->addWidget(group, 1);
        return std::pair{group, form};
    };
    auto addList = [](const std::pair<QGroupBox*, QFormLayout*>& Group, const QString& Label) {
        auto* combo = new QComboBox(Group.first);
        Group.second->addRow(Label, combo);
        return combo;
    };
    const auto audio = makeGroup(" Audio Settings ");
    ComboAudioCodec = addList(audio, "Audio Codec : ");
    ComboAudioBitrate = addList(audio, "Audio Bitrate :");
    ComboAudioChannels = addList(audio, "Audio Channels :");
    ComboSamplingRate = addList(audio, "Sampling Rate : ");
    const auto video = makeGroup(" Video Settings ");
    ComboVideoCodec = addList(video, "Video Codec : ");
    ComboVideoSize = addList(video, "Video Size : ");
    ComboVideoBitrate = addList(video, "Video Bitrate : ");
    ComboVideoFramerate = addList(video, "Video Framerate : ");
    const auto general = makeGroup(" General Settings ");
    ComboLetterBox = addList(general, "Letterbox : ");
    ComboLetterBox->setToolTip("Add a letterbox to keep video aspect ratio");
    ComboAspectRatio = addList(general, "Aspect Ratio : ");
    auto* volume = new QWidget(general.first);
    auto* volumeColumn = new QVBoxLayout(volume);
    volumeColumn->setContentsMargins(0, 0, 0, 0);
    volumeColumn->setSpacing(0);
    TrackBar1 = new QSlider(Qt::Horizontal, volume);
    // The range 0 to 10 matches the 11 entries of VolumeSteps, and page step 1 makes a click on
    // the track move one step.
    TrackBar1->setRange(0, 10);
    TrackBar1->setPageStep(1);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    LabelVolume = new QLabel(volume);
    LabelVolume->setAlignment(Qt::AlignCenter);
    volumeColumn->addWidget(TrackBar1);
    volumeColumn->addWidget(LabelVolume);
    general.second->addRow("Volume : ", volume);
    regions->addLayout(groups);

    auto* progressRow = new QHBoxLayout;
    ProgressBar1 = new QProgressBar(client);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ButtonStopSmall = new QPushButton("Stop", client);
    progressRow->addWidget(ProgressBar1, 1);
    progressRow->addWidget(ButtonStopSmall);
    regions->addLayout(progressRow);

    statusBar()->setSizeGripEnabled(false);
    // One width per status panel; StatusPanels must have no more than these three entries.
    constexpr int PanelWidths[] = {150, 300, 50};
    for (std::size_t i = 0; i < StatusPanels.size(); ++i) {
        StatusPanels[i] = new QLabel(statusBar());
        StatusPanels[i]->setFixedWidth(PanelWidths[i]);
        statusBar()->addWidget(StatusPanels[i]);
    }
    StatusPanels[0]->setText("Ready");
    LabelRunSpeed = new QLabel(statusBar());
    // The speed label takes stretch 1, so it fills the rest of the status bar.
    statusBar()->addWidget(LabelRunSpeed, 1);
    setAcceptDrops(true);

    // The lists get their designed contents before any signal is connected.
    FillSettingsLists(DesignedLists, SettingsLists());

    connect(ButtonAddFile, &QToolButton::clicked, this, [this] { ButtonAddFileClick(); });
    connect(ButtonAddFolder, &QToolButton::clicked, this, [this] { ButtonAddFolderClick(); });
    connect(ButtonRemove, &QToolButton::clicked, this, [this] { DeleteSelectedItem1Click(); });
    connect(ButtonClear, &QToolButton::clicked, this, [this] { ClearAllItems1Click(); });
    connect(ButtonBrowseForFolder, &QToolButton::clicked, this, [this] { ButtonBrowseForFolderClick(); });
    connect(ButtonStopSmall, &QPushButton::clicked, this, [this] { ButtonStopSmallClick(); });
    // activated fires only on a user's choice and not on setCurrentIndex, which is why FormShow
    // calls the handler itself.
    connect(ComboOutputFormat, &QComboBox::activated, this, [this] { ComboOutputFormatChange(); });
    ComboOutputFormat->OnDropDown = [this] { ComboOutputFormatDropDown(); };
    // valueChanged also fires on programmatic changes, which is why FormCreate blocks it while it
    // sets the starting position.
    connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(); });
}

void TForm1::CreateMenus()
{
    File1 = menuBar()->addMenu("File");
    AddFiles1 = File1->addAction("Add Files");
    AddFolder1 = File1->addAction("Add Folder");
    File1->addSeparator();
    Convert1 = File1->addAction("Convert");
    File1->addSeparator();
    Exit1 = File1->addAction("Exit");
    Options1 = menuBar()->addMenu("Options");
    SetGeneralOptions1 = Options1->addAction("Set Options");
    Help1 = menuBar()->addMenu("Help");
    OpenHelpFile1 = Help1->addAction("Open Help File");
    Help1->addSeparator();
    VisitOurWebsite1 = Help1->addAction("Visit Tarnwell Website");
    Help1->addSeparator();
    About1 = Help1->addAction("About");

    PopupListView1 = new QMenu(this);
    CheckAllItems1 = PopupListView1->addAction("Check All Items");
    UncheckAllItems1 = PopupListView1->addAction("Uncheck All Items");
    PopupListView1->addSeparator();
    DeleteSelectedItem1 = PopupListView1->addAction("Remove Selected Item");
    ClearAllItems1 = PopupListView1->addAction("Clear All Items");

    // The menu actions click the tool buttons; QAbstractButton::click does nothing on a disabled
    // button, so these menu items follow the buttons' enabled state.
    connect(AddFiles1, &QAction::triggered, ButtonAddFile, &QToolButton::click);
    connect(AddFolder1, &QAction::triggered, ButtonAddFolder, &QToolButton::click);
    connect(Convert1, &QAction::triggered, ButtonConvert, &QToolButton::click);
    connect(Exit1, &QAction::triggered, this, [this] { Exit1Click(); });
    connect(SetGeneralOptions1, &QAction::triggered, this, [this] { SetGeneralOptions1Click(); });
    connect(OpenHelpFile1, &QAction::triggered, this, [this] { OpenHelpFile1Click(); });
    connect(VisitOurWebsite1, &QAction::triggered, this, [this] { VisitOurWebsite1Click(); });
    connect(About1, &QAction::triggered, this, [this] { About1Click(); });
    connect(CheckAllItems1, &QAction::triggered, this, [this] { CheckAllItems1Click(); });
    connect(UncheckAllItems1, &QAction::triggered, this, [this] { UncheckAllItems1Click(); });
    connect(DeleteSelectedItem1, &QAction::triggered, this, [this] { DeleteSelectedItem1Click(); });
    connect(ClearAllItems1, &QAction::triggered, this, [this] { ClearAllItems1Click(); });
    connect(ListView1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& Pos) { PopupListView1->popup(ListView1->viewport()->mapToGlobal(Pos)); });
}

bool TForm1::FormCreate()
{
    if (IsVistaOrLater())
        SetVistaFont(*this);

    // The open dialog accepts one file at a time.
    OpenDialog1.AllowMultiSelect = false;
    OpenDialog1.Filter = OpenDialogFilter;
    WorkerThread1.OnStart = [this](TWorkerThread* Sender, TWorkerExecuteThread* Thread, void*& Data) {
        WorkerThread1Start(Sender, Thread, Data);
    };
    WorkerThread1.OnExecute = [this](TWorkerThread* Sender, TWorkerExecuteThread* Thread, void*& Data) {
        WorkerThread1Execute(Sender, Thread, Data);
    };
    WorkerThread1.OnTerminate = [this](TWorkerThread* Sender, TWorkerExecuteThread* Thread, void*& Data) {
        WorkerThread1Terminate(Sender, Thread, Data);
    };
    // Its events run on the add worker's thread, which the UI thread may be
    // waiting for.
    FFDecoder.TriggerEventInMainThread = false;

    const QString folder = QCoreApplication::applicationDirPath() + '/';
    // The libraries are looked for next to the executable. On failure the message has no parent
    // because the window is not shown yet, and the false result stops the constructor.
    if (!FFEncoder1->LoadAVLib(folder.toStdString())) {
        FDialogs.Information(nullptr, "Information", "Some files are missing. Please re-install this software");
        return false;
    }
    setWindowTitle("Reelsmith");
    // Only widgets that exist at this point get the longer tooltip time.
    for (QWidget* child : findChildren<QWidget*>())
        child->setToolTipDuration(ToolTipDuration);
    HelpFile = FindHelpFile(folder);

    // No maximize button is offered; together with setFixedSize, this means the window cannot be
    // resized.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The menu bar sits inside a Qt window; the client area is what lies under it.
    setFixedSize(ClientWidth, ClientHeight + menuBar()->sizeHint().height());
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    {
        // The blocker keeps valueChanged from firing during setValue. The handler is then called
        // once by hand: position 5 shows "100%" and sets VolumeLevel to 255.
        const QSignalBlocker quiet(TrackBar1);
        TrackBar1->setValue(5);
    }
    TrackBar1Change();

    FillComboOutputFormat(*ComboOutputFormat);
    // The separator rows must be disabled after FillComboOutputFormat, because filling replaces
    // all rows. The visible count that the fill set to the full row count is then overridden with
    // 25.
    DisableSeparatorRows(*ComboOutputFormat);
    ComboOutputFormat->setMaxVisibleItems(InitialDropDownItems);

    ComboAspectRatio->clear();
    // The aspect ratio list is read by index, not by text; index 0 is "Original".
    ComboAspectRatio->addItems({"Original", "4:3 (Standard", "16:9 (Wide Screen)"});
    ComboAspectRatio->setCurrentIndex(0);
    ComboLetterBox->clear();
    ComboLetterBox->addItems({"None", "LetterBox"});
    ComboLetterBox->setCurrentIndex(0);

    TimerConvertAgain.stop();
    // The timer fires every 50 ms once the run starts it.
    TimerConvertAgain.setInterval(50);
    return true;
}

TSettingsLists TForm1::SettingsLists() const
{
    // Aggregate initialisation is positional, so this order must follow the field order of
    // TSettingsLists.
    return {ComboVideoCodec,   ComboAudioCodec,   ComboVideoSize,     ComboVideoBitrate, ComboVideoFramerate,
            ComboAudioBitrate, ComboSamplingRate, ComboAudioChannels, ComboAspectRatio};
}

void TForm1::showEvent(QShowEvent* Event)
{
    QMainWindow::showEvent(Event);
    // Show events that the window system sends on its own, such as on restoring from minimised, do
    // not run FormShow again.
    if (!Event->spontaneous())
        FormShow();
}

void TForm1::closeEvent(QCloseEvent* Event)
{
    // While a conversion runs, the close is ignored and the window stays open, and settings are
    // not saved.
    if (!FormCloseQuery()) {
        Event->ignore();
        return;
    }
    FormClose();
    Event->accept();
}

void TForm1::FormShow()
{
    // Restoring the stored entry only moved the list position; this makes it
    // take effect.
    ComboOutputFormatChange();
}

bool TForm1::FormCloseQuery() const
{
    return !ConversionInProgress;
}

void TForm1::FormClose()
{
    // Form4 is empty after a failed start, so nothing is saved then.
    if (Form4)
        Form4->SaveSettings();
}

void TForm1::TrackBar1Change()
{
    const int position = TrackBar1->value();
    // A position outside VolumeSteps clears the label and falls back to 255.
    if (position >= 0 && position < int(std::size(VolumeSteps))) {
        LabelVolume->setText(VolumeSteps[position].first);
        VolumeLevel = VolumeSteps[position].second;
    } else {
        LabelVolume->clear();
        VolumeLevel = 255;
    }
}

void TForm1::SetMainControlsEnabled(bool Enabled)
{
    // Neither stop button nor the folder button is in this list, so they stay usable during a run;
    // the folder handler checks ConversionInProgress itself.
    QWidget* const controls[] = {ButtonAddFile,      ButtonAddFolder,     ButtonClear,       ButtonRemove,
                                 ButtonConvert,      ComboOutputFormat,   ComboVideoSize,    ComboVideoBitrate,
                                 ComboVideoFramerate, ComboAudioBitrate,  ComboAudioChannels, ComboVideoCodec,
                                 ComboSamplingRate,  ComboAudioCodec,     TrackBar1,         ComboAspectRatio,
                                 ComboLetterBox};
    for (QWidget* control : controls)
        control->setEnabled(Enabled);
    // While disabled, right-clicking the list opens no context menu.
    ListView1->setContextMenuPolicy(Enabled ? Qt::CustomContextMenu : Qt::PreventContextMenu);
    SetMenuBarDisabled(!Enabled);
}

void TForm1::DisableMainControls()
{
    SetMainControlsEnabled(false);
}

void TForm1::EnableMainControls()
{
    SetMainControlsEnabled(true);
}

void TForm1::SetMenuBarDisabled(bool Disabled)
{
    // Disabling a menu's own action greys its title in the menu bar, so none of its entries can be
    // reached.
    for (QMenu* menu : {File1, Options1, Help1})
        menu->menuAction()->setEnabled(!Disabled);
}

int TForm1::DropDownItemCount() const
{
    // The options dialog's spin box decides the count once the dialog exists.
    return Form4 ? Form4->SpinEdit1->value() : DefaultDropDownItems;
}

void TForm1::ComboOutputFormatChange()
{
    // When a separator row has become current, the last real choice is restored and the lists stay
    // unchanged.
    if (IsOutputFormatSeparator(ComboOutputFormat->currentText())) {
        ComboOutputFormat->setCurrentIndex(LastOutputFormatIndex);
        return;
    }
    // FillProfileLists sets CurrentOutputFormat, which must happen before it is written into the
    // rows below.
    FillProfileLists();
    for (int row = 0; row < ListView1->topLevelItemCount(); ++row)
        ListView1->topLevelItem(row)->setText(lcOutput, CurrentOutputFormat);
    // The options dialog's row count is applied again, since it may have changed since the last
    // drop-down.
    ComboOutputFormat->setMaxVisibleItems(DropDownItemCount());
    LastOutputFormatIndex = ComboOutputFormat->currentIndex();
}

void TForm1::ComboOutputFormatDropDown()
{
    ComboOutputFormat->setMaxVisibleItems(DropDownItemCount());
}

void TForm1::FillProfileLists()
{
    // A caption that is not found leaves CurrentOutputFormat and the lists as they were.
    if (const TOutputFormat* format = FindOutputFormat(ComboOutputFormat->currentText())) {
        CurrentOutputFormat = format->FormatId;
        FillSettingsLists(format->Lists, SettingsLists());
    }
}

void TForm1::FillProbedRow(QTreeWidgetItem& Row, const TAddedFile& File)
{
    // Without a video stream the size and rate cells stay empty, which the
    // task builder reads as "no size given".
    if (const auto& video = File.Video) {
        // The size the pictures are shown at, which the output gets.
        Row.setText(lcVideoSize, QStringLiteral("%1x%2").arg(video->UprightWidth()).arg(video->UprightHeight()));
        // An empty text here means the rate was not a finite number.
        Row.setText(lcFrameRate, FrameRateText(video->FrameRate));
    }
    // -1 means the duration is unknown, and the cell stays empty.
    if (File.Duration != -1)
        Row.setText(lcDuration, DurationToText(File.Duration));
    // The Output cell takes the format id from the current caption's pattern, for example "MP4".
    Row.setText(lcOutput, FormatIdOfCaption(ComboOutputFormat->currentText()));
}

void TForm1::DeleteSelectedItem1Click()
{
    // Rows cannot be removed while files are being added.
    if (AddFileInProgress)
        return;
    const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
    if (selected.isEmpty())
        return;
    // takeTopLevelItem hands ownership over, and the unique_ptr deletes the row at the end of
    // scope. The list allows single selection only, so at most one row is selected.
    const std::unique_ptr<QTreeWidgetItem> removed(
        ListView1->takeTopLevelItem(ListView1->indexOfTopLevelItem(selected.first())));
}

void TForm1::ClearAllItems1Click()
{
    // The list is cleared only when neither adding nor converting is under way.
    if (!AddFileInProgress && !ConversionInProgress)
        ListView1->clear();
}

void TForm1::CheckAllItems1Click()
{
    SetAllChecked(true);
}

void TForm1::UncheckAllItems1Click()
{
    SetAllChecked(false);
}

void TForm1::SetAllChecked(bool Checked)
{
    // The check state in column lcFileName is what the run reads to decide which rows to convert.
    for (int row = 0; row < ListView1->topLevelItemCount(); ++row)
        ListView1->topLevelItem(row)->setCheckState(lcFileName, Checked ? Qt::Checked : Qt::Unchecked);
}

void TForm1::ButtonBrowseForFolderClick()
{
    // The output folder cannot change while a conversion runs.
    if (ConversionInProgress)
        return;
    // Cancelling the chooser leaves both the stored folder and the edit field unchanged.
    if (const auto folder = FDialogs.ChooseFolder(this, BrowseForFolder1.Headline, BrowseForFolder1.Folder)) {
        BrowseForFolder1.Folder = *folder;
        EditOutputFolder->setText(*folder);
    }
}

void TForm1::Exit1Click()
{
    // Ends the event loop without closing the window: no close check, no
    // saving of the settings.
    QCoreApplication::exit(0);
}

void TForm1::SetGeneralOptions1Click()
{
    // The options dialog opens without blocking and is brought to the front.
    Form4->show();
    Form4->raise();
    Form4->activateWindow();
}

void TForm1::OpenHelpFile1Click()
{
    // When no program takes the help file, the message shows its path with native separators
    // instead.
    if (!FDialogs.OpenUrl(QUrl::fromLocalFile(HelpFile)))
        FDialogs.Information(this, "Information",
                             "No program to show HTML files is set up on this system.\nThe help file is: " +
                                 QDir::toNativeSeparators(HelpFile));
}

void TForm1::VisitOurWebsite1Click()
{
    // The result is ignored, so a failure to open the site is silent.
    FDialogs.OpenUrl(QUrl(TarnwellWebsiteUrl));
}

void TForm1::About1Click()
{
    // This blocks until the about box is closed.
    FDialogs.ShowModal(*FormAbout);
}

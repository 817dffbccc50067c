// Shared fixture of the application tests: a Qt application on the offscreen
// platform, a settings store in a temporary folder, and dialogs answered from
// a script.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QSettings>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Unit1.h"

inline void PrintTo(const QString& Text, std::ostream* Out)
{
    *Out << '"' << Text.toStdString() << '"';
}

// Answers the program's dialogs from a script and records what was asked.
class TScriptedDialogs : public TDialogs {
public:
    struct TMessage {
        QString Caption;
        QString Text;
    };
    struct TFolderQuestion {
        QString Headline;
        QString Folder;
    };

    std::vector<TMessage> Messages;
    std::vector<TMessage> Questions;
    std::deque<bool> ConfirmAnswers; // true answers Yes
    // Runs while a question is up, before it is answered.
    std::function<void()> WhileAsked;
    // Runs while a message is up.
    std::function<void()> WhileTold;
    std::vector<TFolderQuestion> FolderQuestions;
    std::deque<QString> FolderAnswers; // an empty answer cancels
    std::vector<QDialog*> ModalDialogs;
    std::vector<QUrl> OpenedUrls;
    bool UrlHandled = true; // a program takes every address handed on
    std::vector<TOpenDialog> OpenQuestions; // the open dialog's settings each time it was shown
    std::deque<QStringList> OpenAnswers;    // an empty answer cancels
    // Runs while the open dialog is up, before it answers (it may throw).
    std::function<void()> WhileOpen;

    void Information(QWidget*, const QString& Caption, const QString& Text) override
    {
        Messages.push_back({Caption, Text});
        if (WhileTold)
            WhileTold();
    }
    bool Confirm(QWidget*, const QString& Caption, const QString& Text) override
    {
        Questions.push_back({Caption, Text});
        if (WhileAsked)
            WhileAsked();
        if (ConfirmAnswers.empty()) {
            ADD_FAILURE() << "unexpected question";
            return false;
        }
        const bool answer = ConfirmAnswers.front();
        ConfirmAnswers.pop_front();
        return answer;
    }
    std::optional<QString> ChooseFolder(QWidget*, const QString& Headline, const QString& Folder) override
    {
        FolderQuestions.push_back({Headline, Folder});
        if (FolderAnswers.empty()) {
            ADD_FAILURE() << "unexpected folder chooser";
            return std::nullopt;
        }
        const QString answer = FolderAnswers.front();
        FolderAnswers.pop_front();
        if (answer.isEmpty())
            return std::nullopt;
        return answer;
    }
    QStringList OpenFiles(QWidget*, const TOpenDialog& Dialog) override
    {
        OpenQuestions.push_back(Dialog);
        if (WhileOpen)
            WhileOpen();
        if (OpenAnswers.empty()) {
            ADD_FAILURE() << "unexpected open dialog";
            return {};
        }
        const QStringList answer = OpenAnswers.front();
        OpenAnswers.pop_front();
        return answer;
    }
    void ShowModal(QDialog& Dialog) override { ModalDialogs.push_back(&Dialog); }
    bool OpenUrl(const QUrl& Url) override
    {
        OpenedUrls.push_back(Url);
        return UrlHandled;
    }
};

// One Qt application on the offscreen platform for the whole test program,
// destroyed before the process exits (static destruction would come after
// Qt's own statics are gone).
class TQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        FApp = std::make_unique<QApplication>(FArgc, FArgv);
    }
    void TearDown() override { FApp.reset(); }

private:
    int FArgc = 1;
    char FName[9] = "test_app";
    char* FArgv[2] = {FName, nullptr};
    std::unique_ptr<QApplication> FApp;
};

// gtest owns registered environments.
inline ::testing::Environment* const QtEnvironment = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

class AppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SettingsDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, SettingsDir.path());
        ConversionInProgress = false;
        StoppedByUser = false;
        VolumeLevel = 0;
        LastOutputFormatIndex = 0;
    }

    // Program start: the window is created, then shown.
    std::unique_ptr<TForm1> Start()
    {
        auto form = std::make_unique<TForm1>(Dialogs);
        form->show();
        return form;
    }

    // Writes values into the store as an earlier run (or a user) left them.
    static void Store(const std::map<QString, QVariant>& Values)
    {
        QSettings settings("Tarnwell", "Reelsmith");
        for (const auto& [name, value] : Values)
            settings.setValue(name, value);
    }

    static QVariant Stored(const QString& Name) { return QSettings("Tarnwell", "Reelsmith").value(Name); }

    // The user picks a row of the output format list.
    static void Choose(TForm1& Form, int Row)
    {
        Form.ComboOutputFormat->setCurrentIndex(Row);
        emit Form.ComboOutputFormat->activated(Row);
    }

    QTemporaryDir SettingsDir;
    TScriptedDialogs Dialogs;
};

// The items of a list and the selected one ("" when none).
struct TListState {
    QStringList Items;
    QString Selected;
    bool operator==(const TListState&) const = default;
};

inline TListState StateOf(const QComboBox& Combo)
{
    TListState state;
    for (int i = 0; i < Combo.count(); ++i)
        state.Items << Combo.itemText(i);
    state.Selected = Combo.currentIndex() < 0 ? QString() : Combo.itemText(Combo.currentIndex());
    return state;
}

inline void PrintTo(const TListState& State, std::ostream* Out)
{
    *Out << "[" << State.Items.join("|").toStdString() << "] selected \"" << State.Selected.toStdString() << "\"";
}

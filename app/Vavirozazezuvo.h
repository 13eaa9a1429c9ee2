#pragma once

#include "tfilelistbox.h"
#include "tform.h"
#include "tlabel.h"
#include "tmediaplayer.h"

#include <QPushButton>
#include <QString>

class AudioEngine;

// The help text that INFO shows in place of column 4's list: twelve lines separated by single
// carriage returns, no line feeds, none after the last line.
extern const QString kHelpText;

// The one main window: four sound columns (a list, a name label, a player and a STOP button
// each) and the INFO button with its help text. Every control sits at a fixed pixel position
// on client(); the handlers are public so that tests drive the very code the mouse runs.
class TForm1 : public TForm
{
    Q_OBJECT
public:
    explicit TForm1(AudioEngine &engine, QWidget *parent = nullptr);
    ~TForm1() override;

    QPushButton *Button1;
    QPushButton *Button2;
    QPushButton *Button3;
    QPushButton *Button4;
    QPushButton *INFO;
    TLabel *Label1;
    TLabel *Label5;
    TLabel *Label3;
    TLabel *Label4;
    TFileListBox *VL1;
    TFileListBox *VL2;
    TFileListBox *VL3;
    TFileListBox *VL4;
    TLabel *INFOlabel;
    TMediaPlayer *MediaPlayer1;
    TMediaPlayer *MediaPlayer2;
    TMediaPlayer *MediaPlayer3;
    TMediaPlayer *MediaPlayer4;

    // Sizes the window and the lists from the screen height and clears the column slots.
    // The constructor runs it once, after every control exists.
    void FormCreate();

    // A press on column N's list: plays the selected file in column N, after closing every
    // other column whose last pressed file is the same. The column's old sound fades out at
    // once; the file is opened on another thread and sounds as soon as it is open. A file that
    // fails to open, or does not open within a second, shows the application's error box.
    void VL1MouseDown();
    void VL2MouseDown();
    void VL3MouseDown();
    void VL4MouseDown();

    // STOP: closes column N's player; its name and slot stay.
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();

    // INFO shows the help text in place of column 4's list; a click on the text takes it away.
    void INFOClick();
    void INFOlabelClick();

    // The name a column's label shows for a full path: the part after the last "/", or the whole
    // text when it holds none.
    static QString ExtractDisplayName(const QString &path);

protected:
    bool event(QEvent *event) override;

private:
    struct Column
    {
        TFileListBox *list;
        TLabel *label;
        TMediaPlayer *player;
        QPushButton *stop;
        QString *slot;
    };

    void PressColumn(int n);
    void ShowOpenFailure(const QString &message);
    // Opens a file ahead of its press, while the window is pointed at or focused.
    void OpenAhead(const QString &path);
    void nameForAssistiveTools();
    Column column(int n) const;

    AudioEngine &m_engine;
    bool m_firstActivation = true;
};

extern TForm1 *Form1;

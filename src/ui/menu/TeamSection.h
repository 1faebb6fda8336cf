#pragma once

#include <QList>
#include <QObject>

class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace varnel {
class SettingsStore;
}

namespace varnel::ui {

class ColorSwatchPicker;
class Flag;
class InfoPopover;
class OptionRow;

// What the caption engine is looking at: the sport, audio notes, jersey colours with the two
// teams, and both players of a shared number in football. Its rows go into the column in
// order: sport, audio, jersey, team rows (shown while jersey colours are on), offense/defense.
class TeamSection : public QObject
{
    Q_OBJECT

public:
    struct Flags {
        Flag *sport;
        Flag *audioFiles;
        Flag *jerseyColor;
        Flag *offenseDefense;
    };

    TeamSection(SettingsStore &settings, Flags flags, QWidget *parent);

    QList<QWidget *> rows() const;
    QWidget *teamRows() const { return m_teamRows; }

    void refresh();

private:
    QWidget *makeSportRow(QWidget *parent, Flag &flag);
    QWidget *makeTeamRow(QWidget *parent, int team);

    SettingsStore &m_settings;
    QWidget *m_sportRow = nullptr;
    QComboBox *m_sportPicker = nullptr;
    OptionRow *m_audioRow = nullptr;
    OptionRow *m_jerseyRow = nullptr;
    QWidget *m_teamRows = nullptr;
    ColorSwatchPicker *m_teamColor[2] = {};
    QLineEdit *m_teamName[2] = {};
    OptionRow *m_offenseDefenseRow = nullptr;
    QLabel *m_footballOnlyNote = nullptr;
};

} // namespace varnel::ui

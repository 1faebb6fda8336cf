/*
 * Builds the menu's sport and team option rows and ties each control to the settings store. Every
 * control's signal writes its setting, and refresh() reads all the settings back into the controls
 * through the quiet or change-only helpers. rows() gives the owner the five top-level widgets to
 * lay out in its column. The Offense/Defense option is enabled only for football; otherwise
 * refresh() greys its label and shows the football-only note in its popover.
 */
#include "ui/menu/TeamSection.h"

#include "stores/SettingsStore.h"
#include "ui/menu/ColorSwatchPicker.h"
#include "ui/shared/Binding.h"
#include "ui/shared/InfoPopover.h"
#include "ui/shared/Switch.h"
#include "ui/shared/SymbolIcon.h"
#include "ui/shared/TextStyles.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace varnel::ui {
namespace {

// One stem names both widgets: "sportInfo" gives "sportInfoPopover" and "sportInfoButton".
InfoButton *infoButton(const QString &name, InfoPopover *popover, Flag &flag, QWidget *parent)
{
    popover->setObjectName(name + QStringLiteral("Popover"));
    auto *button = new InfoButton(popover, flag, parent);
    button->setObjectName(name + QStringLiteral("Button"));
    return button;
}

} // namespace

// Every Flag pointer in flags is dereferenced here, so none may be null.
TeamSection::TeamSection(SettingsStore &settings, Flags flags, QWidget *parent)
    : QObject(parent)
    , m_settings(settings)
{
    // Besides returning the row, makeSportRow stores the combo box in m_sportPicker.
    m_sportRow = makeSportRow(parent, *flags.sport);

    m_audioRow = new OptionRow(QStringLiteral("Prioritize Audio Files"), parent);
    m_audioRow->setObjectName(QStringLiteral("audioRow"));
    {
        auto *popover = new InfoPopover(QStringLiteral("Prioritize Audio Files"), 280, m_audioRow);
        popover->addText(QStringLiteral("When enabled, the app will look for in-camera audio notes attached to "
                                        "images and transcribe them to help generate more accurate captions."));
        popover->addText(QStringLiteral("This is useful for photographers who record audio notes about the action "
                                        "while shooting."));
        m_audioRow->addTrailing(infoButton(QStringLiteral("audioFilesInfo"), popover, *flags.audioFiles, m_audioRow));
    }
    // QAbstractButton::toggled also fires on changes made in code, which is why refresh() sets the
    // switches through setCheckedQuietly.
    connect(&m_audioRow->toggle(), &QAbstractButton::toggled, this,
            [this](bool checked) { m_settings.setPrioritizeAudioFiles(checked); });

    m_jerseyRow = new OptionRow(QStringLiteral("Identify by Jersey Color"), parent);
    m_jerseyRow->setObjectName(QStringLiteral("jerseyRow"));
    {
        auto *popover = new InfoPopover(QStringLiteral("Identify by Jersey Color"), 280, m_jerseyRow);
        popover->addText(QStringLiteral("When enabled, the AI will use team jersey colors to help identify which "
                                        "team each player belongs to."));
        popover->addText(QStringLiteral("This improves accuracy for player identification when there are multiple "
                                        "players from different teams in an image."));
        m_jerseyRow->addTrailing(
            infoButton(QStringLiteral("jerseyColorInfo"), popover, *flags.jerseyColor, m_jerseyRow));
    }
    connect(&m_jerseyRow->toggle(), &QAbstractButton::toggled, this,
            [this](bool checked) { m_settings.setUseTeamIdentification(checked); });

    m_teamRows = new QWidget(parent);
    m_teamRows->setObjectName(QStringLiteral("teamRows"));
    auto *teams = new QVBoxLayout(m_teamRows);
    teams->setContentsMargins(0, 4, 0, 0);
    teams->setSpacing(8);
    // Team 1 fills slot 0 of the colour and name arrays, and team 2 fills slot 1.
    teams->addWidget(makeTeamRow(m_teamRows, 1));
    teams->addWidget(makeTeamRow(m_teamRows, 2));

    m_offenseDefenseRow = new OptionRow(QStringLiteral("Include both Offense/Defense in Captions"), parent);
    m_offenseDefenseRow->setObjectName(QStringLiteral("offenseDefenseRow"));
    {
        auto *popover = new InfoPopover(QStringLiteral("Include Offense/Defense"), 280, m_offenseDefenseRow);
        popover->addText(QStringLiteral("Useful for sports like football where multiple players may share the same "
                                        "jersey number (e.g., #44 on offense and #44 on defense)."));
        popover->addText(QStringLiteral("If enabled, the caption will include names of BOTH the offensive and "
                                        "defensive players with the same jersey number so you can pick the correct "
                                        "one."));
        // Kept as a member so refresh() can show or hide the note by sport; the leading newline
        // sets it apart from the text above.
        m_footballOnlyNote = popover->addText(QStringLiteral("\nNote: This option is only available for Football."),
                                              TextStyle::footnote, true);
        m_footballOnlyNote->setObjectName(QStringLiteral("footballOnlyNote"));
        m_offenseDefenseRow->addTrailing(
            infoButton(QStringLiteral("offenseDefenseInfo"), popover, *flags.offenseDefense, m_offenseDefenseRow));
    }
    connect(&m_offenseDefenseRow->toggle(), &QAbstractButton::toggled, this,
            [this](bool checked) { m_settings.setIncludeOffenseDefense(checked); });
}

QWidget *TeamSection::makeSportRow(QWidget *parent, Flag &flag)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("sportRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(QStringLiteral("Sport:"), row));
    m_sportPicker = new QComboBox(row);
    m_sportPicker->setObjectName(QStringLiteral("sportPicker"));
    m_sportPicker->setAccessibleName(QStringLiteral("Sport"));
    m_sportPicker->setFixedWidth(170);
    // Each item carries the sport's raw value as data. refresh() finds the item by that value, and
    // the activated handler parses it back.
    for (const Sport sport : selectableSports())
        m_sportPicker->addItem(symbolIcon(iconName(sport)), displayName(sport), rawValue(sport));
    // No sport is selected until refresh() sets one from the store.
    m_sportPicker->setCurrentIndex(-1);
    // activated fires only on user choice, not when refresh() sets the index. An unparseable value
    // or the sport already stored writes nothing.
    connect(m_sportPicker, &QComboBox::activated, this, [this](int index) {
        const std::optional<Sport> chosen = fromRawValue<Sport>(m_sportPicker->itemData(index).toString());
        if (chosen && *chosen != m_settings.sport())
            m_settings.setSport(*chosen);
    });
    layout->addWidget(m_sportPicker);
    layout->addStretch(1);

    auto *popover = new InfoPopover(QStringLiteral("Why Choose a Sport?"), 300, row);
    popover->addText(QStringLiteral("Selecting the correct sport helps the AI generate more accurate captions by:"));
    popover->addText(QStringLiteral("• Using sport-specific terminology (tackles vs. spikes vs. blocks)"));
    popover->addText(QStringLiteral(
        "• Validating player positions match their role (e.g., quarterbacks throw, linebackers tackle)"));
    popover->addText(QStringLiteral("• Understanding expected equipment and uniforms"));
    popover->addText(QStringLiteral("• Avoiding terminology confusion between similar sports"));
    layout->addWidget(infoButton(QStringLiteral("sportInfo"), popover, flag, row));
    return row;
}

QWidget *TeamSection::makeTeamRow(QWidget *parent, int team)
{
    // Slot index into the two-element team arrays: team 1 uses slot 0, team 2 uses slot 1.
    const int i = team - 1;
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("team%1Row").arg(team));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_teamColor[i] = new ColorSwatchPicker(teamColorNames(), row);
    m_teamColor[i]->setObjectName(QStringLiteral("team%1ColorPicker").arg(team));
    m_teamColor[i]->setAccessibleName(QStringLiteral("Team %1 Color").arg(team));
    // The handlers branch on team, not i: any team other than 1 writes the team 2 setting.
    connect(m_teamColor[i], &ColorSwatchPicker::colorChosen, this, [this, team](const QString &name) {
        if (team == 1)
            m_settings.setTeam1Color(name);
        else
            m_settings.setTeam2Color(name);
    });
    layout->addWidget(m_teamColor[i]);
    m_teamName[i] = new QLineEdit(row);
    const QString placeholder = QStringLiteral("Team %1 Name").arg(team);
    m_teamName[i]->setObjectName(lowerCamelCase(placeholder));
    m_teamName[i]->setPlaceholderText(placeholder);
    m_teamName[i]->setAccessibleName(placeholder);
    // Also a text a screen reader sets; refresh() sets the field quietly.
    connect(m_teamName[i], &QLineEdit::textChanged, this, [this, team](const QString &text) {
        if (team == 1)
            m_settings.setTeam1Name(text);
        else
            m_settings.setTeam2Name(text);
    });
    // Stretch 1 gives the name field the spare width beside the fixed colour picker.
    layout->addWidget(m_teamName[i], 1);
    layout->addStretch(0);
    return row;
}

QList<QWidget *> TeamSection::rows() const
{
    // The order in which the owner receives the rows: sport, audio, jersey, teams, then
    // Offense/Defense.
    return {m_sportRow, m_audioRow, m_jerseyRow, m_teamRows, m_offenseDefenseRow};
}

void TeamSection::refresh()
{
    const Sport sport = m_settings.sport();
    // A stored sport the menu does not offer (horse racing) selects nothing and stays stored.
    setCurrentIndexQuietly(*m_sportPicker, m_sportPicker->findData(rawValue(sport)));

    setCheckedQuietly(m_audioRow->toggle(), m_settings.prioritizeAudioFiles());
    setCheckedQuietly(m_jerseyRow->toggle(), m_settings.useTeamIdentification());
    // The team rows are shown or hidden by the view, which lays out the column.
    m_teamColor[0]->setSelectedColor(m_settings.team1Color());
    m_teamColor[1]->setSelectedColor(m_settings.team2Color());
    setTextIfChanged(*m_teamName[0], m_settings.team1Name());
    setTextIfChanged(*m_teamName[1], m_settings.team2Name());

    // The match is made against the raw value "football".
    const bool football = rawValue(sport) == QLatin1String("football");
    Switch &offenseDefense = m_offenseDefenseRow->toggle();
    // The stored choice is shown even when the switch is disabled for other sports.
    setCheckedQuietly(offenseDefense, m_settings.includeOffenseDefense());
    offenseDefense.setEnabled(football);
    const QColor labelColor = football ? primaryTextColor(m_offenseDefenseRow->palette())
                                       : secondaryColor(m_offenseDefenseRow->palette());
    // The foreground is changed only on a difference, so repeated refreshes leave the label's
    // palette alone.
    if (m_offenseDefenseRow->label().palette().color(QPalette::WindowText) != labelColor)
        setForeground(m_offenseDefenseRow->label(), labelColor);
    // The note shows exactly when the sport is not football.
    setShown(*m_footballOnlyNote, !football);
    auto *popover = m_footballOnlyNote->parentWidget();
    // Resized only while open, so the visible popover grows or shrinks with the note; a hidden one
    // is not touched.
    if (popover->isVisible())
        popover->adjustSize();
}

} // namespace varnel::ui

#pragma once

#include "ui/shared/ImageResources.h"

#include <QColor>
#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;
class QVariantAnimation;
class QVBoxLayout;

namespace varnel {
class UserDefaults;
}

namespace varnel::ui {

// One step of onboarding.
struct OnboardingStep {
    QString title;
    QString description;
    QString description2; // empty: none
    QString icon;
    QColor iconColor;
};

// The seven steps, in order.
QList<OnboardingStep> onboardingSteps();

// A progress dot: an 8-point circle whose colour glides to a new one in about 0.3 s.
class OnboardingDot : public QWidget
{
    Q_OBJECT

public:
    explicit OnboardingDot(const QColor &color, QWidget *parent = nullptr);

    QColor color() const { return m_color; }
    // The colour it is going to.
    QColor target() const { return m_target; }
    void setTarget(const QColor &color, bool animated);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
    QColor m_target;
    QVariantAnimation *m_animation;
};

// The onboarding window's content: a header picture, the step's texts, the Back and Next
// buttons and a dot per step. It only informs; finishing the last step stores
// "hasCompletedOnboarding", hides the window and posts "ShowMainWindow". The step shown lives
// as long as the view, so a window shown again shows the step it was left on.
class OnboardingView : public QWidget
{
    Q_OBJECT

public:
    static inline const QString completedKey = QStringLiteral("hasCompletedOnboarding");
    static constexpr int textAreaHeight = 180;

    // `defaults` must outlive the view.
    explicit OnboardingView(UserDefaults &defaults, ImageLookup images = applicationImages(),
                            QWidget *parent = nullptr);

    int currentStep() const { return m_currentStep; }
    int lastStep() const { return int(m_steps.size()) - 1; }
    // The forward button's action.
    void nextStep();
    void previousStep();

    QWidget &textArea() const { return *m_textArea; }

private:
    void refresh(bool animated);
    void updateHeader();

    UserDefaults &m_defaults;
    ImageLookup m_images;
    QList<OnboardingStep> m_steps;
    int m_currentStep = 0;

    QLabel *m_header;
    QWidget *m_textArea;
    QLabel *m_title;
    QLabel *m_description;
    QLabel *m_description2;
    QPushButton *m_helpButton;
    QPushButton *m_back;
    QPushButton *m_forward;
    QList<OnboardingDot *> m_dots;
};

} // namespace varnel::ui

#pragma once
// The application object's shared base: the program's version and the help book.
#include "util/Conversions.h"

#include <QObject>
#include <QString>

class Zel_AppController : public QObject {
    Q_OBJECT
public:
    Zel_AppController();
    ~Zel_AppController() override;

    // The one application controller of the process, or nullptr before it exists.
    static Zel_AppController* appControllerPtr();

    NumVersion version() const { return fVersion; }

    virtual QString helpBookName() const;
    // Hints 2 to 86 name a help page; every other hint the book's start page.
    virtual QString helpAnchorStringFromHelpHint(int helpHint) const;
    virtual QString productNamePtr() const { return QString(); }
    int defaultHelpHint() const { return fDefaultHelpHint; }
    void setDefaultHelpHint(int hint) { fDefaultHelpHint = hint; }

protected:
    NumVersion fVersion{};
    int fDefaultHelpHint = 0;
};

#include "notify/MailPage.h"

namespace MailPage {

namespace {

struct VariantLook {
    const char* barColour;
    const char* iconName;
    const char* iconAlt;
    const char* iconPadding;
    const char* iconLink;
    const char* headerPadding;
    const char* headerSize;
    const char* headerWeight;
    const char* messagePadding;
    const char* messageLink;
};

const VariantLook& lookFor(Variant variant)
{
    static const VariantLook yellow{"#F0D624", "error-yellow-icon.png", "Error Detected", "70px 50px 25px 50px",
        kSupportPageURL, "38px 39px 0 38px", "41px", "bolder", "20px 30px 50px 55px", kSupportPageURL};
    static const VariantLook red{"#ef4423", "failure-red-icon-v2.png", "SMART Failure Detected", "70px 50px 25px 50px",
        kSupportPageURL, "35px 39px 0 35px", "47px", "bold", "20px 50px 50px 50px", kSupportPageURL};
    static const VariantLook green{"#90C43F", "checkmark-green-icon.png", "Checkmark", "70px 0 0 0", kProductSiteURL,
        "38px 39px 0 38px", "44px", "bold", "20px 30px 50px 50px", kProductSiteURL};
    switch (variant) {
    case Variant::Yellow:
        return yellow;
    case Variant::Red:
        return red;
    case Variant::Green:
        break;
    }
    return green;
}

QString latin(const char* text)
{
    return QString::fromLatin1(text);
}

// A table without borders, padding or spacing; extra attributes and style as given.
QString tableOpen(const QString& width, const QString& extra, const QString& style)
{
    QString t = QStringLiteral("<table width=\"%1\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\"").arg(width);
    if (!extra.isEmpty())
        t += QLatin1Char(' ') + extra;
    if (!style.isEmpty())
        t += QStringLiteral(" style=\"%1\"").arg(style);
    return t + QLatin1Char('>');
}

// A button: coloured table, one padded cell, a link filling it around white bold text.
QString button(const QString& width, const char* colour, const QString& link, const QString& text)
{
    return tableOpen(width, QStringLiteral("class=\"emailButton\" bgcolor=\"%1\"").arg(latin(colour)),
               QStringLiteral("border-radius: 2px; background-color: %1;").arg(latin(colour))) +
        QStringLiteral(
            " <tr> <td class=\"emailButtonContent\" align=\"center\" style=\"padding: 10px; "
            "font-family: Exo, Helvetica, Arial, sans-serif;\"> <a href=\"%1\" style=\"text-decoration: none; "
            "-webkit-font-smoothing: antialiased; -moz-osx-font-smoothing: grayscale; display: block; "
            "width: 100%%; color: #ffffff;\"> <div style=\"color: #ffffff; font-size: 14px; font-weight: "
            "bold;\">%2</div> "
            "</a> </td> </tr> </table>")
            .arg(link, text);
}

QString buttonBlock(Variant variant)
{
    if (variant == Variant::Yellow) {
        return QStringLiteral("<tr> <td align=\"center\"> ") +
            tableOpen(QStringLiteral("210"), QStringLiteral("align=\"center\""), QStringLiteral("margin-top: 15px;")) +
            QStringLiteral(" <tr> <td align=\"center\" style=\"padding: 0 0 50px 0;\"> ") +
            button(QStringLiteral("75%%"), "#0055B8", QStringLiteral("%@"), QStringLiteral("%@")) +
            QStringLiteral(" </td> </tr> </table> </td> </tr> ");
    }
    if (variant == Variant::Red) {
        const auto half = [](const char* padding, const QString& buttonHTML) {
            return QStringLiteral("<td valign=\"top\" style=\"padding: %1;\"> ").arg(latin(padding)) +
                tableOpen(
                    QStringLiteral("150"), QStringLiteral("align=\"center\""), QStringLiteral("margin-top: 10px;")) +
                QStringLiteral(" <tr> <td align=\"center\"> ") + buttonHTML +
                QStringLiteral(" </td> </tr> </table> </td> ");
        };
        return QStringLiteral("<tr> <td> ") +
            tableOpen(QStringLiteral("700"), QStringLiteral("bgcolor=\"#ffffff\""),
                QStringLiteral("width: 700px; background-color: #ffffff; padding: 0 0 50px 0;")) +
            QStringLiteral(" <tr> ") +
            half("0 30px 0 80px",
                button(QStringLiteral("100%%"), "#Ef4423", QStringLiteral("%@"), QStringLiteral("%@"))) +
            half("0 80px 0 30px",
                button(QStringLiteral("100%%"), "#0055B8", latin(kTechnicalSupportContactURL), QStringLiteral("%@"))) +
            QStringLiteral("</tr> </table> </td> </tr> ");
    }
    return QString();
}

QString buildFormat(Variant variant)
{
    const VariantLook& look = lookFor(variant);
    const QString white = QStringLiteral("bgcolor=\"#ffffff\"");
    const QString navy = QStringLiteral("bgcolor=\"#0c182d\"");
    const QString whiteLink = QStringLiteral("style=\"color: #ffffff; text-decoration: underline;\"");
    QString page;

    // Document, head and style sheet.
    page += QStringLiteral("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                           "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\"> "
                           "<html xmlns=\"http://www.w3.org/1999/xhtml\"> <head> "
                           "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\" /> "
                           "<meta name=\"x-apple-disable-message-reformatting\" /> <title></title> "
                           "<style type=\"text/css\"> a:link { color: #444444; text-decoration: underline; } "
                           ".phone_white a:link { color: #555555; text-decoration: underline; } "
                           ".phone_gray a:link { color: #a2a2a2; text-decoration: underline; } "
                           "img { display: block; } table td { border-collapse: collapse; } </style> </head> ");

    // Body, centre and the hidden pre-header.
    page += QStringLiteral(
        "<body bgcolor=\"#0c182d\" leftmargin=\"0\" topmargin=\"0\" marginwidth=\"0\" marginheight=\"0\" "
        "style=\"background-color: #0c182d; margin: 0; padding: 0;\"> <center> "
        "<div style=\"display: none; font-size: 1px; color: #ffffff; line-height: 1px; max-height: 0px; "
        "max-width: 0px; opacity: 0; overflow: hidden; mso-hide: all;\"></div> ");

    // Top bar: logo on the left, site, support and chat links on the right.
    page += tableOpen(QStringLiteral("100%%"), navy, QStringLiteral("background-color: #0c182d;")) +
        QStringLiteral(" <tr> <td align=\"center\"> ") +
        tableOpen(QStringLiteral("700"), navy,
            QStringLiteral("width: 700px; background-color: #0c182d; padding: 30px 0 20px 0;")) +
        QStringLiteral(" <tr> <td width=\"50%%\" align=\"left\" valign=\"bottom\"> <a href=\"%1\"><img src=\"%2%3\" "
                       "width=\"250\" height=\"60\" alt=\"Corvane Logo\" border=\"0\" /></a> </td> ")
            .arg(latin(kProductSiteURL), latin(kImageBaseURL), latin(kLogoImageName)) +
        QStringLiteral(
            "<td width=\"50%%\" align=\"right\" valign=\"bottom\" style=\"font-family: Helvetica, Arial, "
            "sans-serif; font-size: 12px; color: #ffffff; line-height: 140%%;\"> "
            "<a href=\"%1\" %3>%2</a>&nbsp; &nbsp;<a href=\"%4\" %3>%@</a>&nbsp; &nbsp;<a href=\"%4\" %3>%@</a> "
            "</td> </tr> </table> </td> </tr> </table> ")
            .arg(latin(kProductSiteURL), latin(kProductSiteHost), whiteLink, latin(kSupportPageURL));

    // White content table.
    page += tableOpen(QStringLiteral("700"), white, QStringLiteral("width: 700px; background-color: #ffffff;")) +
        QLatin1Char(' ');
    // Colour bar.
    page += QStringLiteral("<tr> <td> ") +
        tableOpen(QStringLiteral("700"), QString(), QStringLiteral("width: 700px;")) +
        QStringLiteral(" <tr> <td bgcolor=\"%1\" style=\"background-color: %1; padding: 10px 0 10px 0;\"></td> </tr> "
                       "</table> </td> </tr> ")
            .arg(latin(look.barColour));
    // Status icon.
    page += QStringLiteral("<tr> <td align=\"center\"> ") +
        tableOpen(QStringLiteral("600"), QStringLiteral("align=\"center\""), QString()) +
        QStringLiteral(
            " <tr> <td align=\"center\" style=\"padding: %1;\"> <a href=\"%2\"><img src=\"%3%4\" width=\"150\" "
            "height=\"150\" alt=\"%5\" border=\"0\" style=\"display: block; margin: 0 auto;\" /></a> </td> </tr> "
            "</table> </td> </tr> ")
            .arg(latin(look.iconPadding), latin(look.iconLink), latin(kImageBaseURL), latin(look.iconName),
                latin(look.iconAlt));
    // Header.
    page += QStringLiteral("<tr> <td> ") +
        tableOpen(QStringLiteral("700"), white, QStringLiteral("width: 700px; background-color: #ffffff;")) +
        QStringLiteral(
            " <tr> <td width=\"600\" style=\"font-family: Exo, Helvetica, Arial, sans-serif; padding: %1;\"> "
            "<div style=\"text-align: center; color: #000000; font-size: %2; font-weight: %3; line-height: "
            "120%%;\">%@</div> "
            "</td> </tr> </table> </td> </tr> ")
            .arg(latin(look.headerPadding), latin(look.headerSize), latin(look.headerWeight));
    // Message.
    page += QStringLiteral("<tr> <td> ") +
        tableOpen(QStringLiteral("700"), white,
            QStringLiteral("width: 700px; background-color: #ffffff; padding: 10px 0 0 0;")) +
        QStringLiteral(
            " <tr> <td style=\"font-family: Helvetica, Arial, sans-serif; padding: %1;\"> "
            "<a href=\"%2\" style=\"text-decoration: none; color: #000000;\"> <div style=\"padding: 10px 0 0 0; "
            "font-size: 17px; color: #000000; line-height: 130%%;\">%@</div> </a> </td> </tr> </table> </td> </tr> ")
            .arg(latin(look.messagePadding), latin(look.messageLink));
    page += buttonBlock(variant);
    page += QStringLiteral("<tr> <td></td> </tr> </table> ");

    // Footer.
    page += tableOpen(QStringLiteral("700"), QString(), QStringLiteral("width: 700px;")) +
        QStringLiteral(
            " <tr> <td bgcolor=\"#0c182d\" align=\"center\" style=\"background-color: #0c182d; color: #ffffff; "
            "text-align: center; font-family: Helvetica, Arial, sans-serif; padding: 20px 10px 20px 10px;\"> "
            "<p style=\"font-size: 14px; margin: 20px 0 0 0;\">%1</p> "
            "<p style=\"font-size: 12px; margin: 12px 0 40px 0;\"><a href=\"%2\" "
            "%5>%@</a>&nbsp;&nbsp;\u2022&nbsp;&nbsp;"
            "<a href=\"%3\" %5>%@</a>&nbsp;&nbsp;\u2022&nbsp;&nbsp;<a href=\"%4\" %5>%@</a></p> "
            "</td> </tr> </table> </center> </body> </html>")
            .arg(latin(kPostalAddress), latin(kLegalPageURL), latin(kPrivacyPolicyPageURL),
                latin(kEmailNotificationHelpURL), whiteLink);
    return page;
}

} // namespace

Variant VariantForStatusDisplayState(int32_t statusDisplayState)
{
    if (statusDisplayState == 2)
        return Variant::Yellow;
    if (statusDisplayState == 3)
        return Variant::Red;
    return Variant::Green;
}

const QString& PageFormat(Variant variant)
{
    static const QString green = buildFormat(Variant::Green);
    static const QString yellow = buildFormat(Variant::Yellow);
    static const QString red = buildFormat(Variant::Red);
    switch (variant) {
    case Variant::Yellow:
        return yellow;
    case Variant::Red:
        return red;
    case Variant::Green:
        break;
    }
    return green;
}

int ArgumentCount(Variant variant)
{
    switch (variant) {
    case Variant::Yellow:
        return 9;
    case Variant::Red:
        return 10;
    case Variant::Green:
        break;
    }
    return 7;
}

QString FillFormat(const QString& format, const QStringList& arguments)
{
    QString result;
    result.reserve(format.size() + 256);
    // The text between two directives is copied in one piece; the page is mostly such text.
    qsizetype next = 0;
    qsizetype copied = 0;
    for (qsizetype i = format.indexOf(QLatin1Char('%')); i >= 0 && i + 1 < format.size();
         i = format.indexOf(QLatin1Char('%'), i)) {
        const QChar d = format.at(i + 1);
        if (d != QLatin1Char('@') && d != QLatin1Char('%')) {
            ++i;
            continue;
        }
        result.append(QStringView(format).sliced(copied, i - copied));
        if (d == QLatin1Char('%'))
            result += QLatin1Char('%');
        else if (next < arguments.size())
            result += arguments.at(next);
        if (d == QLatin1Char('@'))
            ++next;
        i += 2;
        copied = i;
    }
    result.append(QStringView(format).sliced(copied));
    return result;
}

} // namespace MailPage

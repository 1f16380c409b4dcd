/*
 * Formats the job errors as text. Each error class builds its description from its own fields, and
 * what() turns that description into the std::exception form. errorTypeName and errorDescription
 * let callers report any exception in one way: a JobsError uses its own methods, and any other
 * exception uses its type information and what().
 */
#include "telemetry/JobErrors.h"

#include <cstring>
#include <cxxabi.h>
#include <typeinfo>

const char* JobsError::what() const noexcept
{
    try {
        // The text is kept in the mutable member so the returned pointer stays valid after the
        // call, until what() is called again on the same object.
        fWhat = description().toStdString();
    } catch (...) {
        // A failed conversion falls back to a static literal, because what() must not throw.
        return "job error";
    }
    return fWhat.c_str();
}

QString JobTransportError::description() const
{
    switch (fKind) {
    case frameTooBig:
        return QStringLiteral("frameTooBig");
    case truncatedVarint:
        return QStringLiteral("truncatedVarint");
    case varintTooLong:
        return QStringLiteral("varintTooLong");
    }
    // Reached only for a Kind value outside the enumerators.
    return QStringLiteral("unknown framing error");
}

QString ReadError::description() const
{
    if (fKind == eof)
        return QStringLiteral("eof");
    // Produces posix(N: text), where N is the stored errno and the text is strerror's message in
    // the local encoding.
    return QStringLiteral("posix(%1: %2)").arg(fErrno).arg(QString::fromLocal8Bit(std::strerror(fErrno)));
}

QString FrameDecodeError::description() const
{
    return QStringLiteral("a frame of %1 bytes could not be decoded").arg(fLength);
}

QString SystemError::description() const
{
    return QStringLiteral("%1 failed: %2").arg(fOperation, QString::fromLocal8Bit(std::strerror(fErrno)));
}

QString ClientPipelineError::description() const
{
    switch (fKind) {
    case jobNotFound:
        return QStringLiteral("jobNotFound(%1)").arg(fJobID.toString(QUuid::WithoutBraces).toUpper());
    case invalidID:
        return QStringLiteral("invalidID");
    case unknownMessageType:
        return QStringLiteral("unknownMessageType");
    case unknownJobOutcome:
        return QStringLiteral("unknownJobOutcome");
    case workerStopped:
        return QStringLiteral("workerStopped");
    }
    return QStringLiteral("unknown pipeline error");
}

QString PayloadError::description() const
{
    return QStringLiteral("the payload %1 could not be packed").arg(fType);
}

QString JobError::description() const
{
    // With one inner error this gives "jobFailed(type: T, code: 5, message: M, innerErrors:
    // [jobFailed(...)])". Inner errors format recursively, and the closing parenthesis is added at
    // the end.
    QString text = QStringLiteral("jobFailed(type: %1, code: %2, message: %3").arg(fType).arg(fCode).arg(fMessage);
    if (!fInnerErrors.empty()) {
        text += QStringLiteral(", innerErrors: [");
        for (size_t i = 0; i < fInnerErrors.size(); ++i) {
            if (i)
                text += QStringLiteral(", ");
            text += fInnerErrors[i].description();
        }
        text += QLatin1Char(']');
    }
    return text + QLatin1Char(')');
}

QString errorTypeName(const std::exception& error)
{
    if (auto* jobsError = dynamic_cast<const JobsError*>(&error))
        return jobsError->typeName();
    int status = 0;
    // __cxa_demangle allocates the result with malloc, so it is released with free. When
    // demangling fails, the raw name from typeid is used.
    char* demangled = abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : typeid(error).name());
    std::free(demangled);
    return name;
}

QString errorDescription(const std::exception& error)
{
    if (auto* jobsError = dynamic_cast<const JobsError*>(&error))
        return jobsError->description();
    return QString::fromLocal8Bit(error.what());
}

#pragma once
// Errors of the job client, its transports and its framing. They are thrown inside the telemetry
// library and caught at its edges (the frame dispatcher, the bridge); a job's failure outcome
// keeps them as shared error objects.
#include <QString>
#include <QUuid>

#include <exception>
#include <memory>
#include <string>
#include <vector>

class JobsError : public std::exception {
public:
    virtual QString description() const = 0;
    // The name of the error's type as reported in a continuation answer.
    virtual QString typeName() const = 0;
    virtual std::shared_ptr<const JobsError> clone() const = 0;
    const char* what() const noexcept override;

private:
    mutable std::string fWhat;
};

using JobsErrorRef = std::shared_ptr<const JobsError>;

// Framing errors on either side of the pipe.
class JobTransportError : public JobsError {
public:
    enum Kind { frameTooBig, truncatedVarint, varintTooLong };
    explicit JobTransportError(Kind kind) : fKind(kind) { }
    Kind kind() const { return fKind; }
    QString description() const override;
    QString typeName() const override { return QStringLiteral("JobTransportError"); }
    JobsErrorRef clone() const override { return std::make_shared<JobTransportError>(*this); }

private:
    Kind fKind;
};

// Low-level read failures of the frame reader.
class ReadError : public JobsError {
public:
    enum Kind { posix, eof };
    static ReadError posixError(int error) { return ReadError(posix, error); }
    static ReadError endOfFile() { return ReadError(eof, 0); }
    Kind kind() const { return fKind; }
    int errorNumber() const { return fErrno; }
    QString description() const override;
    QString typeName() const override { return QStringLiteral("ReadError"); }
    JobsErrorRef clone() const override { return std::make_shared<ReadError>(*this); }

private:
    ReadError(Kind kind, int error) : fKind(kind), fErrno(error) { }
    Kind fKind;
    int fErrno;
};

// A length-delimited body that is not a valid Frame.
class FrameDecodeError : public JobsError {
public:
    explicit FrameDecodeError(qsizetype length) : fLength(length) { }
    QString description() const override;
    QString typeName() const override { return QStringLiteral("FrameDecodeError"); }
    JobsErrorRef clone() const override { return std::make_shared<FrameDecodeError>(*this); }

private:
    qsizetype fLength;
};

// A failed system call outside reading: launching the worker, writing to its pipe.
class SystemError : public JobsError {
public:
    SystemError(QString operation, int error) : fOperation(std::move(operation)), fErrno(error) { }
    int errorNumber() const { return fErrno; }
    QString description() const override;
    QString typeName() const override { return QStringLiteral("SystemError"); }
    JobsErrorRef clone() const override { return std::make_shared<SystemError>(*this); }

private:
    QString fOperation;
    int fErrno;
};

class ClientPipelineError : public JobsError {
public:
    // workerStopped: the worker went away while the job was outstanding.
    enum Kind { jobNotFound, invalidID, unknownMessageType, unknownJobOutcome, workerStopped };
    explicit ClientPipelineError(Kind kind, QUuid jobID = {}) : fKind(kind), fJobID(jobID) { }
    Kind kind() const { return fKind; }
    QUuid jobID() const { return fJobID; }
    QString description() const override;
    QString typeName() const override { return QStringLiteral("ClientPipelineError"); }
    JobsErrorRef clone() const override { return std::make_shared<ClientPipelineError>(*this); }

private:
    Kind fKind;
    QUuid fJobID;
};

// The payload could not be packed into an Any.
class PayloadError : public JobsError {
public:
    explicit PayloadError(QString typeName) : fType(std::move(typeName)) { }
    QString description() const override;
    QString typeName() const override { return QStringLiteral("PayloadError"); }
    JobsErrorRef clone() const override { return std::make_shared<PayloadError>(*this); }

private:
    QString fType;
};

// The job was canceled before it finished.
class CancellationError : public JobsError {
public:
    QString description() const override { return QStringLiteral("The job was canceled."); }
    QString typeName() const override { return QStringLiteral("CancellationError"); }
    JobsErrorRef clone() const override { return std::make_shared<CancellationError>(*this); }
};

// The worker's account of a failed job (the in-process image of Zel.Jobs.Error).
class JobError : public JobsError {
public:
    JobError(QString type, qint32 code, QString message, std::vector<JobError> innerErrors = {})
        : fType(std::move(type)), fCode(code), fMessage(std::move(message)), fInnerErrors(std::move(innerErrors))
    {
    }
    const QString& type() const { return fType; }
    qint32 code() const { return fCode; }
    const QString& message() const { return fMessage; }
    const std::vector<JobError>& innerErrors() const { return fInnerErrors; }
    QString description() const override;
    QString typeName() const override { return QStringLiteral("JobError"); }
    JobsErrorRef clone() const override { return std::make_shared<JobError>(*this); }

private:
    QString fType;
    qint32 fCode;
    QString fMessage;
    std::vector<JobError> fInnerErrors;
};

// The type name and description of any exception, for logs and continuation answers.
QString errorTypeName(const std::exception& error);
QString errorDescription(const std::exception& error);

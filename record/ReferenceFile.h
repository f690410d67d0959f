#pragma once
// The register as references.csv in the record folder, appended to under the
// log's own lock, so a bench appending a calibration and one registering a
// counter in the same folder take turns.

#include "record/Register.h"

#include <QString>

class TReferenceFile : public record::TReferenceStore
{
public:
    explicit TReferenceFile(QString folder)
        : folder(std::move(folder))
    { }

    record::RegisterContents Load() const override;
    bool Add(const record::Reference &reference, std::string &why) override;

    QString Path() const;
    static const QString Name;

private:
    QString folder;
};

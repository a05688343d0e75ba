// CDataAccess: one way to read or write an object's rows (a "select", "insert",
// "update" or "delete" of a query): the connection, the table, procedure or statement,
// the time-out and the parameters. Owns its parameters; the connection belongs to the
// model. Read-only after load.
#pragma once
#include <vector>

#include "MetaLibrary/Parameter.h"

namespace Brenmoor::MetaLibrary {

class CMetaConnection;

enum DataAccessType : LONG { daTable = 0, daProc = 1, daReplace = 2, daDirect = 3, daOther = 4 };

class CDataAccess : public CMetaElement {
public:
    // Raises XError 4874 when the "connection" attribute names no connection of the model.
    CDataAccess(const Platform::XmlNode& element, CMetaModel* model);
    ~CDataAccess() override;
    void resolve(int pass) override;

    CBstr getTypeName() const { return typeName_; }
    LONG getType() const { return type_; }
    CBstr getName() const { return name_; }
    CBstr getUse() const { return use_; }
    CMetaConnection* getConnection() const { return connection_; }
    int getTimeout() const { return timeout_; }
    int getParameterCount() const { return static_cast<int>(parameters_.size()); }
    CParameter* getParameter(int index) const;

private:
    std::vector<CParameter*> parameters_;
    CBstr typeName_;
    LONG type_ = daOther;
    CBstr name_;
    CBstr use_;
    CBstr connectionName_;
    CMetaConnection* connection_ = nullptr;
    int timeout_ = -1;
};

}  // namespace Brenmoor::MetaLibrary

/*
 * Builds a data access in one constructor run: attributes and parameters first, then the
 * connection, looked up by name in the model, and last the time-out, which may come from that
 * connection. The connection must therefore be in the model before this object is built. Later
 * passes of resolve only go on to the parameters.
 */
#include "MetaLibrary/DataAccess.h"

#include "MetaLibrary/DataType.h"
#include "MetaLibrary/MetaModel.h"
#include "Plinth/XError.h"

namespace Brenmoor::MetaLibrary {

namespace {
LONG TypeCode(const CBstr& text) {
    if (text == u"table") return daTable;
    if (text == u"proc") return daProc;
    if (text == u"replace") return daReplace;
    if (text == u"direct") return daDirect;
    return daOther;
}
}  // namespace

CDataAccess::CDataAccess(const Platform::XmlNode& element, CMetaModel* model)
    : CMetaElement(model) {
    readAttributes(element);
    parameters_ = ReadParameters(element, model);
    typeName_ = getAttribute(u"type");
    type_ = TypeCode(typeName_);
    name_ = getAttribute(u"name");
    use_ = getAttribute(u"use");
    connectionName_ = getAttribute(u"connection");
    connection_ = model->getConnection(connectionName_.c_str());
    if (connection_ == nullptr) {
        // No destructor runs for an object whose constructor throws, so the parameters read so far
        // are deleted here.
        for (CParameter* p : parameters_) delete p;
        throw CoreLibrary::XError(
            4874, CBstr(u"ERROR MSG IS OUT  OF DATA Data connection (") + connectionName_ +
                      u") not found while loading model (" + model->getName() +
                      u"). All connections must be specified before any object definitions.\n");
    }
    CBstr timeout = getAttribute(u"timeout");
    // Relies on the null check above. A text without digits gives 0, not the connection's
    // time-out.
    timeout_ = timeout.Length() > 0 ? ReadSignedDecimal(timeout.c_str()) : connection_->getTimeout();
    // From here on getAttribute finds nothing, so a value needed later must already be in a field.
    clearAttributes();
}

CDataAccess::~CDataAccess() {
    for (CParameter* p : parameters_) delete p;
}

void CDataAccess::resolve(int pass) {
    for (CParameter* p : parameters_) p->resolve(pass);
}

CParameter* CDataAccess::getParameter(int index) const {
    // The cast turns -1 into 4294967295, so one comparison refuses negative and too large indexes
    // alike.
    return static_cast<unsigned>(index) < parameters_.size() ? parameters_[index] : nullptr;
}

}  // namespace Brenmoor::MetaLibrary

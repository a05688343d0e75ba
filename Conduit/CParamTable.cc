#include "Conduit/CParamTable.h"

#include <iterator>

#include "Plinth/cwtry"

namespace Brenmoor::Conduit {

using CoreLibrary::CActivity;

namespace {

}  // namespace

CParamTable::CParamTable() : parameters_(new std::list<CParamTableEntry>) {}

CParamTable::~CParamTable() noexcept(false) {
    DeleteParameters();
    delete parameters_;
}

LONG CParamTable::GetParameterCount() const { return static_cast<LONG>(parameters_->size()); }

void CParamTable::DeleteParameters() {
    for (CParamTableEntry& entry : *parameters_) VariantClear(&entry.value);
    parameters_->clear();
}

void CParamTable::AppendParameter(const WCHAR* name, VARIANT* value, ParameterDirection direction, bool isNull) {
    CActivity activity("CParamTable::AppendParameter");
    CActivity main("main", &activity);
    try {
        CParamTableEntry entry{CBstr(name), {}, direction, isNull};
        VariantInit(&entry.value);
        if (value != nullptr) {
            ThrowIfFailed(VariantCopy(&entry.value, value));
            if (value->vt == VT_EMPTY || value->vt == VT_NULL) entry.isNull = true;
        } else {
            entry.isNull = true;
        }
        parameters_->push_back(entry);
    }
    CW_CATCH_INNER(main)
}

CBstr CParamTable::GetParameter(LONG index, VARIANT* value, ParameterDirection* direction, bool* isNull) const {
    CActivity activity("CParamTable::GetParameter");
    CActivity main("main", &activity);
    try {
        if (index < 0 || index >= GetParameterCount()) return CBstr();
        const CParamTableEntry& entry = *std::next(parameters_->begin(), index);
        if (value != nullptr) ThrowIfFailed(VariantCopy(value, &entry.value));
        if (direction != nullptr) *direction = entry.direction;
        if (isNull != nullptr) *isNull = entry.isNull;
        return entry.name;
    }
    CW_CATCH_INNER(main)
}

}  // namespace Brenmoor::Conduit

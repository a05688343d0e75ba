#include "GroceryRules/OrderChanges.h"

#include <algorithm>
#include <atomic>

#include "Platform/Basic/LateBound.h"
#include "Platform/Com/Com.h"

namespace Brenmoor::Grocery {
namespace Basic = Platform::Basic;
using Platform::ComPtr;
using Change = OrderChanges::Change;

namespace {

constexpr char16_t kStatus[] = u"Status";
constexpr char16_t kPoints[] = u"Points";
constexpr char16_t kPlaces[] = u"Places";
constexpr char16_t kCountPurchase[] = u"CountPurchase";
constexpr char16_t kForgetPurchase[] = u"ForgetPurchase";
constexpr char16_t kOneTimePromo[] = u"OneTimePromo";
constexpr char16_t kUsedCoupon[] = u"UsedCoupon";
constexpr char16_t kIssuedCoupon[] = u"IssuedCoupon";
constexpr char16_t kBasketLine[] = u"BasketLine";
constexpr char16_t kBasket[] = u"Basket";
constexpr char16_t kMade[] = u"Made";

// The rules' own view of the slots' table: DeliveryID, SlotCount and the table property
// that holds the marks of the places changes made (OrderChanges.h).
constexpr char16_t kSlotMarks[] = u"DeliveryPlaces";
constexpr char16_t kChangesMade[] = u"ChangesMade";

// The list's columns besides its keys and Kind, with the member of Change each holds.
constexpr std::pair<const char16_t*, Value Change::*> kColumns[] = {
    {u"CustomerID", &Change::customer}, {u"TargetID", &Change::target},
    {u"Amount", &Change::amount},       {u"Quantity", &Change::quantity},
    {u"ValueBefore", &Change::before},  {u"ChangeDate", &Change::date},
};

// An identifier as text, for the keys of what is held (Null safe).
std::u16string Text(const Value& value) { return Basic::CStr(Basic::Concat(Value(u""), value)); }

// Whether a stored value is the one recorded before a change (Null only matches Null).
bool Same(const Value& stored, const Value& before) {
    if (stored.IsNull() || before.IsNull()) return stored.IsNull() && before.IsNull();
    return Basic::CDbl(stored) == Basic::CDbl(before);
}

// An object loaded by the key set before the load; null when none loads.
ComPtr<IDispatch> LoadBy(IDispatch* model, const char16_t* object, const char16_t* key,
                         const Value& id) {
    ComPtr<IDispatch> loaded = NewObject(model, object);
    Basic::Put(loaded.Get(), key, id);
    return Load(loaded.Get(), u"") ? loaded : ComPtr<IDispatch>();
}

// An object loaded by `path`; null when none loads.
ComPtr<IDispatch> LoadAt(IDispatch* model, const char16_t* object, const std::u16string& path) {
    ComPtr<IDispatch> loaded = NewObject(model, object);
    return Load(loaded.Get(), path) ? loaded : ComPtr<IDispatch>();
}

std::u16string TwoKeys(const char16_t* first, const Value& a, const char16_t* second,
                       const Value& b) {
    return KeyPath(first, a) + KeyPath(second, b);
}

ComPtr<IDispatch> LoadFavourite(IDispatch* model, const Change& c) {
    return LoadAt(model, u"Favourite", TwoKeys(u"CustomerID", c.customer, u"ProductID", c.target));
}

// A stored value, Null for an object that did not load.
Value StoredOf(const ComPtr<IDispatch>& object, const char16_t* property) {
    return object ? Basic::Get(object.Get(), property) : Value::Null();
}

Value CouponsHeld(IDispatch* model, const Value& customerId, const Value& promoId) {
    ComPtr<IDispatch> coupons = NewCollection(model, u"Customer/Coupons");
    Load(coupons.Get(), KeyPath(u"CustomerID", customerId));
    LONG held = 0;
    for (const Value& coupon : Basic::Elements(coupons.Get())) {
        if (Basic::IsTrue(Basic::Eq(Basic::Get(Basic::ObjectOf(coupon), u"PromoID"), promoId)))
            ++held;
    }
    return Value(held);
}

ComPtr<IDispatch> LoadStoredBasket(IDispatch* model, const Value& customerId,
                                   const Value& storeId) {
    return LoadAt(model, u"Basket", TwoKeys(u"CustomerID", customerId, u"StoreID", storeId));
}

// The makers of the changes judged by what their objects hold. `finishing`: the list was
// found written down by an earlier call, so a change whose object no longer holds the
// value recorded before it was made then and is passed over.

void MakePoints(IDispatch* model, const Change& c, bool finishing) {
    ComPtr<IDispatch> customer = NewObject(model, u"Customer");
    Basic::Put(customer.Get(), u"CustomerID", c.customer);
    Load(customer.Get(), u"");
    Value held = Basic::Get(customer.Get(), u"LoyaltyPoints");
    if (finishing && !Same(held, c.before)) return;
    if (held.IsNull()) held = Value(LONG{0});
    Basic::Put(customer.Get(), u"LoyaltyPoints", held + Value(Basic::CLng(c.amount)));
    Basic::Call(customer.Get(), u"Save");
}

void MakeCountPurchase(IDispatch* model, const Change& c, bool finishing) {
    ComPtr<IDispatch> favourite = LoadFavourite(model, c);
    if (finishing && !Same(StoredOf(favourite, u"NumberOfOrders"), c.before)) return;
    if (!favourite) {
        favourite = NewObject(model, u"Favourite");
        Basic::Put(favourite.Get(), u"ProductID", c.target);
        Basic::Put(favourite.Get(), u"CustomerID", c.customer);
        Basic::Put(favourite.Get(), u"TotalQtyBought", c.quantity);
        Basic::Put(favourite.Get(), u"NumberOfOrders", Value(LONG{1}));
        Basic::Put(favourite.Get(), u"FirstPurchaseDate", c.date);
        Basic::Put(favourite.Get(), u"LastPurchaseDate", c.date);
        Basic::Put(favourite.Get(), u"IsVisible", Value(false));
    } else {
        IDispatch* f = favourite.Get();
        Basic::Put(f, u"TotalQtyBought", Basic::Get(f, u"TotalQtyBought") + c.quantity);
        Basic::Put(f, u"NumberOfOrders", Basic::Get(f, u"NumberOfOrders") + Value(LONG{1}));
        Basic::Put(f, u"LastPurchaseDate", c.date);
    }
    const bool often = Basic::IsTrue(
        Basic::Ge(Basic::Get(favourite.Get(), u"NumberOfOrders"), Value(Basic::CLng(c.amount))));
    // Both names are properties of the data model's favourite, spelt as it spells them.
    Basic::Put(favourite.Get(), often ? u"IsVisible" : u"IsVisable", Value(true));
    Basic::Call(favourite.Get(), u"Save");
}

void MakeForgetPurchase(IDispatch* model, const Change& c, bool finishing) {
    ComPtr<IDispatch> favourite = LoadFavourite(model, c);
    if (!favourite) return;
    IDispatch* f = favourite.Get();
    const Value orders = Basic::Get(f, u"NumberOfOrders");
    if (finishing && !Same(orders, c.before)) return;
    if (Basic::IsTrue(Basic::Eq(orders, Value(LONG{1})))) {
        Basic::Call(f, u"Delete");
        return;
    }
    Basic::Put(f, u"NumberOfOrders", orders - Value(LONG{1}));
    Basic::Put(f, u"TotalQtyBought", Basic::Get(f, u"TotalQtyBought") - c.quantity);
    Basic::Call(f, u"Save");
}

// A promotion marked used stays marked: made at most once, whoever asks.
void MakeOneTimePromo(IDispatch* model, const Change& c, bool) {
    if (LoadAt(model, u"UsedOneTimePromo",
               TwoKeys(u"CustomerID", c.customer, u"PromoID", c.target)))
        return;
    ComPtr<IDispatch> used = NewObject(model, u"UsedOneTimePromo");
    Basic::Put(used.Get(), u"PromoID", c.target);
    Basic::Put(used.Get(), u"CustomerID", c.customer);
    Basic::Call(used.Get(), u"Save");
}

// A coupon used up is gone: made at most once, whoever asks.
void MakeUsedCoupon(IDispatch* model, const Change& c, bool) {
    ComPtr<IDispatch> coupon = LoadBy(model, u"Coupon", u"CouponID", c.target);
    if (coupon) Basic::Call(coupon.Get(), u"Delete");
}

void MakeIssuedCoupon(IDispatch* model, const Change& c, bool finishing) {
    if (finishing && !Same(CouponsHeld(model, c.customer, c.target), c.before)) return;
    ComPtr<IDispatch> coupon = NewObject(model, u"Coupon");
    Basic::Put(coupon.Get(), u"CustomerID", c.customer);
    Basic::Put(coupon.Get(), u"PromoID", c.target);
    Basic::Call(coupon.Get(), u"Save");
}

using Maker = void (*)(IDispatch* model, const Change& c, bool finishing);

constexpr std::pair<const char16_t*, Maker> kMakers[] = {
    {kPoints, &MakePoints},
    {kCountPurchase, &MakeCountPurchase},
    {kForgetPurchase, &MakeForgetPurchase},
    {kOneTimePromo, &MakeOneTimePromo},
    {kUsedCoupon, &MakeUsedCoupon},
    {kIssuedCoupon, &MakeIssuedCoupon},
};

Maker MakerOf(const std::u16string& kind) {
    for (const auto& [name, maker] : kMakers) {
        if (kind == name) return maker;
    }
    return nullptr;
}

// Whether this code knows how to make a change of `kind` (the list's own rows included).
bool Known(const std::u16string& kind) {
    for (const char16_t* own : {kStatus, kPlaces, kBasketLine, kBasket, kMade}) {
        if (kind == own) return true;
    }
    return MakerOf(kind) != nullptr;
}

// The marks in ChangesMade of the slots' table, as `slot` (a DeliveryPlaces) read it.
std::vector<std::u16string> MarksOf(IDispatch* slot) {
    std::vector<std::u16string> marks;
    const std::u16string text = Text(Basic::Get(slot, kChangesMade));
    size_t from = 0;
    while (from < text.size()) {
        const size_t space = std::min(text.find(u' ', from), text.size());
        if (space > from) marks.push_back(text.substr(from, space - from));
        from = space + 1;
    }
    return marks;
}

// Stores `marks` in `slot`'s ChangesMade, saved with whatever else it changes. No marks
// is the empty text, never Null: a save passes a null property over, which would keep the
// last marks there after their list is gone, to be taken for a later list's of the same
// numbers.
void SaveWithMarks(IDispatch* slot, const std::vector<std::u16string>& marks) {
    std::u16string text;
    for (const std::u16string& mark : marks) text += (text.empty() ? u"" : u" ") + mark;
    Basic::Put(slot, kChangesMade, Value(text));
    Basic::Call(slot, u"Save");
}

ComPtr<IDispatch> NewList(IDispatch* order) {
    ComPtr<IDispatch> list = NewCollection(order, u"Order/Changes");
    Load(list.Get(), KeyPath(u"OrderID", Basic::Get(order, u"OrderID")));
    return list;
}

// The table store's number for a statement on a table whose file is not there, whatever
// holds the table (a folder, a compound file, a volume).
constexpr LONG kTableFileMissing = 0x2301;

// Whether a failed read of the lists says that their table is not there: data made
// without the lists, under a model that declares them. No list can wait in a table that
// does not exist; any other failure is raised, since a list that could not be read would
// be passed over and its changes made twice. A business object's failed load has the
// number of any COM error; the data access server's number is in its description, as
// the message for that number after the server's own description.
bool TableIsMissing(const Basic::Error& error) {
    static const std::u16string serverNumber =
        u" :: " + Platform::ComErrorMessage(Basic::ObjectError(kTableFileMissing));
    return error.Description().find(serverNumber) != std::u16string::npos;
}

// Says once per process that the rules run without lists, and what that leaves undone.
void WarnNoLists(IDispatch* order) {
    static std::atomic<bool> warned{false};
    if (warned.exchange(true)) return;
    constexpr LONG kWarning = 1, kMessage = 0;
    try {
        const std::u16string text =
            u"The data model " + Basic::CStr(Basic::Get(order, u"Model")) +
            u" keeps no order change lists (the order's relationship Changes and its table): a "
            u"checkout or cancellation cut short stays part-made, and the next one does not "
            u"finish it.";
        ComPtr<IDispatch> log = Basic::CreateObject(u"Brenmoor.ZOREvent");
        Basic::Call(
            log.Get(), u"AddVB",
            {Value(kWarning), Value(kMessage), Value(LONG{0}), Value(kComponentName), Value(text)});
    } catch (const Basic::Error&) {
        // A warning that cannot be logged must not stop a checkout.
    }
}

// The rows of every order's list, in the data of `order` (an order business object); null
// when those keep no lists: a chain's own model need not declare them, nor its data hold
// their table. An order's relationship read without its key reads none, so the key is
// asked for as any OrderID (a counter, from 1).
ComPtr<IDispatch> EveryList(IDispatch* order) {
    LPOLESTR name = const_cast<LPOLESTR>(u"Changes");
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(order->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id))) {
        WarnNoLists(order);
        return {};
    }
    ComPtr<IDispatch> rows = NewCollection(order, u"Order/Changes");
    try {
        Load(rows.Get(), Basic::CStr(Basic::Get(order, u"Model")) + u"/Order/Changes[@OrderID>0]");
    } catch (const Basic::Error& error) {
        if (!TableIsMissing(error)) throw;
        WarnNoLists(order);
        return {};
    }
    return rows;
}

}  // namespace

OrderChanges OrderChanges::ForOrder(IDispatch* order, bool listed) {
    return OrderChanges(order, order, listed);
}

OrderChanges OrderChanges::AtOnce(IDispatch* forObject) {
    return OrderChanges(forObject, nullptr, false);
}

std::optional<Value>& OrderChanges::Held(const std::u16string& key,
                                         const std::function<std::optional<Value>()>& read) {
    auto held = held_.find(key);
    if (held == held_.end()) held = held_.emplace(key, read()).first;
    return held->second;
}

std::optional<Value>& OrderChanges::HeldOrders(const Change& purchase) {
    return Held(u"Favourite" + Text(purchase.customer) + u"/" + Text(purchase.target),
                [&]() -> std::optional<Value> {
                    ComPtr<IDispatch> favourite = LoadFavourite(model_, purchase);
                    if (!favourite) return std::nullopt;
                    return Basic::Get(favourite.Get(), u"NumberOfOrders");
                });
}

void OrderChanges::SetStatus(LONG status) {
    changes_.emplace_back(kStatus, Value(), Value(), Value(status));
}

void OrderChanges::AddPoints(const Value& customerId, const Value& points) {
    std::optional<Value>& held = Held(kPoints + Text(customerId), [&]() -> std::optional<Value> {
        ComPtr<IDispatch> customer = NewObject(model_, u"Customer");
        Basic::Put(customer.Get(), u"CustomerID", customerId);
        Load(customer.Get(), u"");
        return Basic::Get(customer.Get(), u"LoyaltyPoints");
    });
    changes_.emplace_back(kPoints, customerId, Value(), points, Value(), *held);
    held = (held->IsNull() ? Value(LONG{0}) : *held) + points;
}

void OrderChanges::AddPlaces(const Value& deliveryId, LONG places) {
    // Read as the changes will be made: a model that keeps lists without the rules' view
    // of the slots refuses the call here, before anything is written down.
    if (!LoadAt(model_, listed_ ? kSlotMarks : u"Delivery", KeyPath(u"DeliveryID", deliveryId)))
        return;
    changes_.emplace_back(kPlaces, Value(), deliveryId, Value(places));
}

void OrderChanges::CountPurchase(const Value& customerId, const Value& productId,
                                 const Value& quantity, LONG threshold) {
    Change change{kCountPurchase, customerId, productId, Value(threshold), quantity};
    std::optional<Value>& held = HeldOrders(change);
    change.before = held.value_or(Value::Null());
    change.date = Basic::Today();
    changes_.push_back(change);
    held = held ? *held + Value(LONG{1}) : Value(LONG{1});
}

void OrderChanges::ForgetPurchase(const Value& customerId, const Value& productId,
                                  const Value& quantity) {
    Change change{kForgetPurchase, customerId, productId, {}, quantity};
    std::optional<Value>& held = HeldOrders(change);
    if (!held) return;
    change.before = *held;
    changes_.push_back(change);
    if (Basic::IsTrue(Basic::Eq(*held, Value(LONG{1})))) {
        held = std::nullopt;
    } else {
        held = *held - Value(LONG{1});
    }
}

void OrderChanges::MarkOneTimePromo(const Value& customerId, const Value& promoId) {
    changes_.emplace_back(kOneTimePromo, customerId, promoId);
}

void OrderChanges::UseUpCoupon(const Value& couponId) {
    changes_.emplace_back(kUsedCoupon, Value(), couponId);
}

void OrderChanges::IssueCoupon(const Value& customerId, const Value& promoId) {
    std::optional<Value>& held =
        Held(kIssuedCoupon + Text(customerId) + u"/" + Text(promoId),
             [&]() -> std::optional<Value> { return CouponsHeld(model_, customerId, promoId); });
    changes_.emplace_back(kIssuedCoupon, customerId, promoId, Value(), Value(), *held);
    held = *held + Value(LONG{1});
}

void OrderChanges::RemoveBasketLines(IDispatch* basket) {
    const Value customerId = Basic::Get(basket, u"CustomerID");
    const Value storeId = Basic::Get(basket, u"StoreID");
    if (!LoadStoredBasket(model_, customerId, storeId)) return;
    for (const Value& held : Basic::Elements(Basic::ObjectOf(Basic::Get(basket, u"Items")))) {
        IDispatch* item = Basic::ObjectOf(held);
        changes_.emplace_back(kBasketLine, Value(), Basic::Get(item, u"ProductID"),
                              Basic::Get(item, u"ItemNo"));
    }
    changes_.emplace_back(kBasket, customerId, storeId, Value(), Value(), Value(),
                          Basic::Get(basket, u"IntroductionDate"));
}

void OrderChanges::WriteDown() {
    LONG number = 0;
    for (Change& c : changes_) c.number = ++number;
    if (!listed_) return;
    list_ = NewList(order_);
    const Value orderId = Basic::Get(order_, u"OrderID");
    for (const Change& c : changes_) {
        const Value added = Basic::Call(list_.Get(), u"AddNew");
        IDispatch* row = Basic::ObjectOf(added);
        Basic::Put(row, u"OrderID", orderId);
        Basic::Put(row, u"ChangeNo", Value(c.number));
        Basic::Put(row, u"Kind", Value(c.kind));
        for (const auto& [column, member] : kColumns) {
            const Value& value = c.*member;
            if (!value.IsEmpty() && !value.IsNull()) Basic::Put(row, column, value);
        }
    }
    Basic::Call(list_.Get(), u"Save");
}

bool OrderChanges::HasList(IDispatch* order) {
    return Basic::CLng(Basic::Get(NewList(order).Get(), u"Count")) > 0;
}

void OrderChanges::Make() { MakeAll(false); }

void OrderChanges::MakeAll(bool finishing) {
    if (!made_) {
        for (const Change& c : changes_) {
            if (c.kind == kStatus) {
                Basic::Put(order_, u"Status", Value(Basic::CLng(c.amount)));
                if (Basic::Get(order_, u"LoyaltyPoints").IsNull())
                    Basic::Put(order_, u"LoyaltyPoints", Value(LONG{0}));
                Basic::Call(order_, u"Save");
            } else if (c.kind == kPlaces) {
                MakePlaces(c, finishing);
            } else if (c.kind == kBasket) {
                MakeBasket(c);
            } else if (Maker maker = MakerOf(c.kind)) {
                maker(model_, c, finishing);
            }
        }
        if (!list_) return;
        const Value added = Basic::Call(list_.Get(), u"AddNew");
        IDispatch* row = Basic::ObjectOf(added);
        Basic::Put(row, u"OrderID", Basic::Get(order_, u"OrderID"));
        Basic::Put(row, u"ChangeNo", Value(static_cast<LONG>(changes_.size() + 1)));
        Basic::Put(row, u"Kind", Value(kMade));
        Basic::Call(list_.Get(), u"Save");
    }
    ClearMarks();
    Basic::Call(list_.Get(), u"RemoveAll");
    Basic::Call(list_.Get(), u"Save");
}

std::u16string OrderChanges::MarkOf(const Change& c) const {
    return Text(Basic::Get(order_, u"OrderID")) + u"." + Text(Value(c.number));
}

void OrderChanges::MakePlaces(const Change& c, bool finishing) {
    if (!listed_) {
        ComPtr<IDispatch> delivery = LoadBy(model_, u"Delivery", u"DeliveryID", c.target);
        if (!delivery) return;
        const Value held = Basic::Get(delivery.Get(), u"SlotCount");
        Basic::Put(delivery.Get(), u"SlotCount", held + Value(Basic::CLng(c.amount)));
        Basic::Call(delivery.Get(), u"Save");
        return;
    }
    ComPtr<IDispatch> slot = LoadAt(model_, kSlotMarks, KeyPath(u"DeliveryID", c.target));
    if (!slot) return;
    std::vector<std::u16string> marks = MarksOf(slot.Get());
    const std::u16string mark = MarkOf(c);
    if (finishing && std::find(marks.begin(), marks.end(), mark) != marks.end()) return;
    marks.push_back(mark);
    const Value held = Basic::Get(slot.Get(), u"SlotCount");
    Basic::Put(slot.Get(), u"SlotCount", held + Value(Basic::CLng(c.amount)));
    SaveWithMarks(slot.Get(), marks);
}

void OrderChanges::ClearMarks() {
    std::vector<std::u16string> mine;
    for (const Change& c : changes_) {
        if (c.kind == kPlaces) mine.push_back(MarkOf(c));
    }
    // The marks are the table's, not a row's: any slot that loads clears them all.
    for (const Change& c : changes_) {
        if (c.kind != kPlaces) continue;
        ComPtr<IDispatch> slot = LoadAt(model_, kSlotMarks, KeyPath(u"DeliveryID", c.target));
        if (!slot) continue;
        std::vector<std::u16string> marks = MarksOf(slot.Get());
        const auto kept = std::remove_if(marks.begin(), marks.end(), [&](const std::u16string& m) {
            return std::find(mine.begin(), mine.end(), m) != mine.end();
        });
        if (kept == marks.end()) return;
        marks.erase(kept, marks.end());
        SaveWithMarks(slot.Get(), marks);
        return;
    }
}

void OrderChanges::MakeBasket(const Change& c) {
    ComPtr<IDispatch> stored = LoadStoredBasket(model_, c.customer, c.target);
    if (!stored) return;
    const Value items = Basic::Get(stored.Get(), u"Items");
    std::vector<Value> gone;
    for (const Value& held : Basic::Elements(Basic::ObjectOf(items))) {
        IDispatch* item = Basic::ObjectOf(held);
        const bool ordered = std::any_of(changes_.begin(), changes_.end(), [&](const Change& line) {
            return line.kind == kBasketLine && Same(Basic::Get(item, u"ItemNo"), line.amount) &&
                   Same(Basic::Get(item, u"ProductID"), line.target);
        });
        if (ordered) gone.push_back(Basic::Get(item, u"ItemNo"));
    }
    if (!gone.empty()) {
        for (const Value& number : gone)
            Basic::Call(Basic::ObjectOf(items), u"Remove", {Value(KeyPath(u"ItemNo", number))});
        Basic::Call(Basic::ObjectOf(items), u"Save");
        changedCustomer_ = c.customer;
        changedStore_ = c.target;
    }
    Basic::Put(stored.Get(), u"IntroductionDate", c.date);
    Basic::Put(stored.Get(), u"PromoReduction", Value(Currency()));
    Basic::Put(stored.Get(), u"BasketTotal", Value(Currency()));
    Basic::Call(stored.Get(), u"Save");
}

std::optional<OrderChanges> OrderChanges::Pending(IDispatch* order) {
    OrderChanges pending = ForOrder(order, true);
    pending.list_ = NewList(order);
    std::vector<Change> rows;
    for (const Value& held : Basic::Elements(pending.list_.Get())) {
        IDispatch* row = Basic::ObjectOf(held);
        Change c{Basic::CStr(Basic::Get(row, u"Kind"))};
        // A list this code cannot finish stays as it is, for a version that can.
        if (!Known(c.kind))
            Basic::Raise(Basic::kInvalidProcedureCall, kComponentName,
                         u"Order change of an unknown kind: " + c.kind);
        for (const auto& [column, member] : kColumns) c.*member = Basic::Get(row, column);
        c.number = Basic::CLng(Basic::Get(row, u"ChangeNo"));
        rows.push_back(std::move(c));
    }
    if (rows.empty()) return std::nullopt;
    std::sort(rows.begin(), rows.end(),
              [](const Change& a, const Change& b) { return a.number < b.number; });
    for (Change& row : rows) {
        if (row.kind == kMade) {
            pending.made_ = true;
        } else {
            pending.changes_.push_back(std::move(row));
        }
    }
    return pending;
}

bool FinishPendingChanges(IDispatch* order) {
    std::optional<OrderChanges> pending = OrderChanges::Pending(order);
    if (!pending) return false;
    pending->MakeAll(true);
    return true;
}

FinishedChanges FinishCustomerChanges(IDispatch* forObject, const Value& customerId,
                                      const Value& storeId) {
    FinishedChanges finished;
    ComPtr<IDispatch> order = NewObject(forObject, u"Order");
    const ComPtr<IDispatch> lists = EveryList(order.Get());
    finished.listed = static_cast<bool>(lists);
    if (!lists) return finished;
    std::vector<LONG> orders;
    for (const Value& row : Basic::Elements(lists.Get())) {
        const LONG id = Basic::CLng(Basic::Get(Basic::ObjectOf(row), u"OrderID"));
        if (std::find(orders.begin(), orders.end(), id) == orders.end()) orders.push_back(id);
    }
    for (const LONG id : orders) {
        order = NewObject(forObject, u"Order");
        if (!Load(order.Get(), KeyPath(u"OrderID", Value(id))) ||
            !Same(Basic::Get(order.Get(), u"CustomerID"), customerId))
            continue;
        std::optional<OrderChanges> pending = OrderChanges::Pending(order.Get());
        if (!pending) continue;  // finished meanwhile
        pending->MakeAll(true);
        finished.any = true;
        if (!pending->changedCustomer_.IsEmpty() && Same(pending->changedCustomer_, customerId) &&
            Same(pending->changedStore_, storeId))
            finished.basketChanged = true;
    }
    return finished;
}

FinishedChanges FinishListsAndReload(IDispatch* basket) {
    const Value customerId = Basic::Get(basket, u"CustomerID");
    const Value storeId = Basic::Get(basket, u"StoreID");
    const FinishedChanges finished = FinishCustomerChanges(basket, customerId, storeId);
    if (finished.basketChanged)
        Load(basket, KeyPath(u"CustomerID", customerId) + KeyPath(u"StoreID", storeId));
    return finished;
}

}  // namespace Brenmoor::Grocery

// The bills of a generated account set. Each bill is saved with the batch a
// client's save sends and, unless it stays a draft or an open order, posted
// right after; the model follows what posting does to stock, unique codes
// and balances, so sales only take what is there.

#include <algorithm>
#include <optional>

#include "sql/account_model.h"
#include "sql/generated_bill.h"
#include "sql/tsql_text.h"

namespace quill::sql {
namespace {

// Each kind is turned into a bill by make; kinds that need something to exist (stock, past sales,
// money owed) can come back empty, and writeBills then falls back to a transfer or a purchase.
enum class Kind {
  Purchase,
  PurchaseReturn,
  Transfer,
  Wholesale,
  WholesaleReturn,
  Retail,
  RetailReturn,
  Receipt,
  Payment,
  Loss,
  StockCheck,
  SalesOrder,
  PurchaseOrder,
  ShopRequest,
  Draft,
};

// One entry of the weighted draw in pickKind; the weights of kMix add up to 100, matching its roll
// of 1..100.
struct KindWeight {
  Kind kind;
  int weight;
};

// How often each kind comes, out of 100, once the opening purchases are in.
const KindWeight kMix[] = {
    {Kind::Purchase, 9},      {Kind::PurchaseReturn, 2}, {Kind::Transfer, 11},     {Kind::Wholesale, 13},
    {Kind::WholesaleReturn, 3}, {Kind::Retail, 32},      {Kind::RetailReturn, 2},  {Kind::Receipt, 6},
    {Kind::Payment, 5},       {Kind::Loss, 1},           {Kind::StockCheck, 2},    {Kind::SalesOrder, 5},
    {Kind::PurchaseOrder, 4}, {Kind::ShopRequest, 2},    {Kind::Draft, 3},
};

// Posted bills are saved with the draft flag 0, get settled options and run the posting call in
// batchOf; Order and Draft bills are saved with draft 1 and are never posted, so they leave the
// model's stock and balances as they found them.
enum class Fate { Posted, Order, Draft };

// A finished bill together with how it ends up in the account set; writeBills only reads fate to
// choose the batch shape and to count the bill in the summary.
struct MadeBill {
  Bill bill;
  Fate fate = Fate::Posted;
  std::vector<std::string> after;  // statements run after the save, may use @vchcode
};

struct SizeQty {
  int size;
  int qty;
};

// Builds one bill at a time against the shared Model, changing its stock, unique-code queues, sold
// lists and partner balances as the bill is made, so later bills see the effects of earlier ones
// in the order writeBills calls make.
class BillMaker {
 public:
  explicit BillMaker(Model& m) : m_(m), rng_(m.rng) {}

  std::optional<MadeBill> make(Kind kind, int day);

 private:
  MadeBill start(int vchType, int day, int warehouse, Fate fate);
  void addRow(MadeBill& made, int warehouse, int product, int color, const std::vector<SizeQty>& sizes,
              double price);
  std::vector<SizeQty> takeFromStock(int warehouse, int product, int color, int most);
  void moveCodes(MadeBill& made, int from, int to, int product, int color, const std::vector<SizeQty>& sizes);
  int stockedProduct(int warehouse, bool allowUnique);
  int colorInStock(int warehouse, int product);

  std::optional<MadeBill> purchase(int day, bool opening);
  std::optional<MadeBill> purchaseReturn(int day);
  std::optional<MadeBill> transfer(int day);
  std::optional<MadeBill> wholesale(int day, bool draft);
  std::optional<MadeBill> customerReturn(int day, bool retail);
  std::optional<MadeBill> retail(int day);
  std::optional<MadeBill> money(int day, bool receipt);
  std::optional<MadeBill> loss(int day);
  std::optional<MadeBill> stockCheck(int day);
  std::optional<MadeBill> order(int day, int vchType);

  Model& m_;
  Rng& rng_;
};

// Picks one staff member of the warehouse at random, so every warehouse used here needs a
// non-empty staff list; the bill's unique-code and colour/size lists are created empty here
// because addRow and moveCodes push into them without checking.
MadeBill BillMaker::start(int vchType, int day, int warehouse, Fate fate) {
  MadeBill made;
  made.fate = fate;
  BillHeader& h = made.bill.header;
  const Warehouse& w = m_.warehouses[static_cast<size_t>(warehouse)];
  int staff = w.staff[static_cast<size_t>(rng_.range(0, static_cast<int>(w.staff.size()) - 1))];
  const Employee& e = m_.employees[static_cast<size_t>(staff)];
  h.vchType = vchType;
  h.draft = fate == Fate::Posted ? 0 : 1;
  h.date = dateFromDays(day);
  h.ktypeid = w.id;
  h.etypeid = e.id;
  h.dtypeid = e.dept;
  h.branchId = w.branch;
  h.siteId = w.site;
  h.inputNo = "admin";
  made.bill.uniqueCodes.emplace();
  made.bill.colorSize.emplace();
  return made;
}

// Appends one row with a colour/size record per size; each record total is round2(qty * price),
// for example 3 pieces at 49.9 give 149.7, and the row and header totals are sums of these. The
// row copies btypeid, staff and department from the header, so callers set the partner before
// adding rows.
void BillMaker::addRow(MadeBill& made, int warehouse, int product, int color, const std::vector<SizeQty>& sizes,
                       double price) {
  Bill& bill = made.bill;
  const Product& p = m_.products[static_cast<size_t>(product)];
  BillRow r;
  // Row ids run 1, 2, 3… in add order; moveCodes and purchase later use rows.size() as the key of
  // the row just added, which equals this id.
  r.rowId = static_cast<int>(bill.rows.size()) + 1;
  r.ktypeid = m_.warehouses[static_cast<size_t>(warehouse)].id;
  r.ptypeid = p.id;
  r.btypeid = bill.header.btypeid;
  r.etypeid = bill.header.etypeid;
  r.dtypeid = bill.header.dtypeid;
  r.colorId = color;
  r.date = bill.header.date;
  r.vchType = bill.header.vchType;
  r.price = price;
  r.discountPrice = price;
  r.taxPrice = price;
  r.retailPrice = p.retail;
  r.branchId = bill.header.branchId;
  r.phRows = r.rowId;
  for (const SizeQty& sq : sizes) {
    ColorSizeRecord c;
    c.rowKey = r.rowId;
    c.sizeId = sq.size;
    c.colorId = color;
    c.qty = sq.qty;
    c.total = round2(sq.qty * price);
    c.taxTotal = c.total;
    c.bargainTotal = c.total;
    c.discountTotal = c.total;
    r.qty += sq.qty;
    r.total += c.total;
    bill.colorSize->push_back(c);
  }
  r.total = round2(r.total);
  r.taxTotal = r.total;
  r.discountTotal = r.total;
  r.bargainTotal = r.total;
  bill.header.qty += r.qty;
  bill.header.total = round2(bill.header.total + r.total);
  bill.rows.push_back(r);
}

// Sizes of one colour with stock, each taking 1..most pieces (no more than
// there are); the model's stock goes down.
std::vector<SizeQty> BillMaker::takeFromStock(int warehouse, int product, int color, int most) {
  // Each size with stock is taken with a 70% chance, so the result can be empty even when stock
  // exists; callers treat empty as "nothing to bill". Example: 2 on hand, most 5, draw 4 gives qty
  // 2.
  std::vector<SizeQty> out;
  for (int size : m_.products[static_cast<size_t>(product)].sizes) {
    int have = m_.stockOf(warehouse, product, color, size);
    if (have <= 0 || !rng_.chance(70)) continue;
    int qty = std::min(have, rng_.range(1, most));
    m_.addStock(warehouse, product, color, size, -qty);
    out.push_back({size, qty});
  }
  return out;
}

// The oldest items go first; they arrive at `to` (-1: they leave the books).
void BillMaker::moveCodes(MadeBill& made, int from, int to, int product, int color,
                          const std::vector<SizeQty>& sizes) {
  // Non-unique products carry no codes, so nothing is moved for them.
  const Product& p = m_.products[static_cast<size_t>(product)];
  if (!p.unique) return;
  // Must run right after the matching addRow, since the codes are keyed to the last row.
  int rowKey = static_cast<int>(made.bill.rows.size());
  for (const SizeQty& sq : sizes) {
    std::deque<std::string>& codes = m_.codesOf(from, product, color, sq.size);
    // Takes codes from the front of the queue, so those pushed earliest by purchase or transfer
    // leave first; if the queue holds fewer codes than the quantity, the loop stops when it runs
    // out.
    for (int n = 0; n < sq.qty && !codes.empty(); ++n) {
      made.bill.uniqueCodes->push_back({rowKey, p.id, sq.size, color, codes.front()});
      // With to = -1 the code is only listed on the bill and dropped from the model, as for sales.
      if (to >= 0) m_.codesOf(to, product, color, sq.size).push_back(codes.front());
      codes.pop_front();
    }
  }
}

// Starts at a random colour and wraps round the list, returning the first colour with any size in
// stock; 0 means none was found, and callers test for 0.
int BillMaker::colorInStock(int warehouse, int product) {
  const Product& p = m_.products[static_cast<size_t>(product)];
  int first = rng_.range(0, static_cast<int>(p.colors.size()) - 1);
  for (size_t n = 0; n < p.colors.size(); ++n) {
    int color = p.colors[(static_cast<size_t>(first) + n) % p.colors.size()];
    for (int size : p.sizes) {
      if (m_.stockOf(warehouse, product, color, size) > 0) return color;
    }
  }
  return 0;
}

// A product with stock in the warehouse, or -1 after a few tries.
int BillMaker::stockedProduct(int warehouse, bool allowUnique) {
  const std::vector<int>& stocked = m_.stockedProducts(warehouse);
  if (stocked.empty()) return -1;
  // Up to 12 random picks; products skipped for being unique or having no colour in stock just use
  // up an attempt.
  for (int attempt = 0; attempt < 12; ++attempt) {
    int product = rng_.pick(stocked);
    if (!allowUnique && m_.products[static_cast<size_t>(product)].unique) continue;
    if (colorInStock(warehouse, product) != 0) return product;
  }
  return -1;
}

// Purchases always go into warehouse 0 and add stock for every size of the chosen colour, so they
// are what fills the books before any sale can happen.
std::optional<MadeBill> BillMaker::purchase(int day, bool opening) {
  MadeBill made = start(6, day, 0, Fate::Posted);
  int supplier = rng_.range(0, static_cast<int>(m_.suppliers.size()) - 1);
  Partner& s = m_.suppliers[static_cast<size_t>(supplier)];
  made.bill.header.btypeid = s.id;
  made.bill.header.summary = "采购入库";
  // Opening purchases are larger (6..10 rows) than later ones (2..5).
  int rows = opening ? rng_.range(6, 10) : rng_.range(2, 5);
  for (int i = 0; i < rows; ++i) {
    int product = rng_.range(0, static_cast<int>(m_.products.size()) - 1);
    const Product& p = m_.products[static_cast<size_t>(product)];
    int color = rng_.pick(p.colors);
    std::vector<SizeQty> sizes;
    int sizeCount = static_cast<int>(p.sizes.size());
    for (int k = 0; k < sizeCount; ++k) {
      // More of the middle sizes.
      bool middle = k > 0 && k + 1 < sizeCount;
      int qty = p.unique ? rng_.range(1, 4) : rng_.range(2, middle ? 12 : 6);
      sizes.push_back({p.sizes[static_cast<size_t>(k)], qty});
    }
    addRow(made, 0, product, color, sizes, p.buy);
    int rowKey = static_cast<int>(made.bill.rows.size());
    for (const SizeQty& sq : sizes) {
      m_.addStock(0, product, color, sq.size, sq.qty);
      // Each unique piece gets a fresh code, listed on the bill and queued in warehouse 0 for
      // later transfers and sales.
      for (int n = 0; p.unique && n < sq.qty; ++n) {
        std::string code = m_.newUniqueCode();
        made.bill.uniqueCodes->push_back({rowKey, p.id, sq.size, color, code});
        m_.codesOf(0, product, color, sq.size).push_back(code);
      }
    }
    // Only non-unique products are remembered per supplier, so purchaseReturn never has to move
    // unique codes; a product bought repeatedly appears repeatedly and is more likely to be
    // returned.
    if (!p.unique) m_.boughtFrom[static_cast<size_t>(supplier)].push_back(product);
  }
  BillHeader& h = made.bill.header;
  // In 30% of purchases the whole total is paid from the bank account, leaving the supplier's
  // balance unchanged; otherwise the balance grows by the full total.
  if (rng_.chance(30)) {
    h.atypeid = m_.bankAccount;
    h.atypeTotal = h.total;
  }
  s.balance = round2(s.balance + h.total - h.atypeTotal);
  return made;
}

std::optional<MadeBill> BillMaker::purchaseReturn(int day) {
  int supplier = rng_.range(0, static_cast<int>(m_.suppliers.size()) - 1);
  const std::vector<int>& bought = m_.boughtFrom[static_cast<size_t>(supplier)];
  // Nothing is changed in the model until the product, colour and sizes are all found;
  // takeFromStock is the first step that lowers stock.
  if (bought.empty()) return std::nullopt;
  int product = rng_.pick(bought);
  int color = colorInStock(0, product);
  if (color == 0) return std::nullopt;
  std::vector<SizeQty> sizes = takeFromStock(0, product, color, 3);
  if (sizes.empty()) return std::nullopt;
  MadeBill made = start(9, day, 0, Fate::Posted);
  Partner& s = m_.suppliers[static_cast<size_t>(supplier)];
  made.bill.header.btypeid = s.id;
  made.bill.header.summary = "质量问题退货";
  addRow(made, 0, product, color, sizes, m_.products[static_cast<size_t>(product)].buy);
  // The returned goods lower what is owed to the supplier by the bill total at buying price.
  s.balance = round2(s.balance - made.bill.header.total);
  return made;
}

std::optional<MadeBill> BillMaker::transfer(int day) {
  // Warehouse 0 is the source and index 1 and above are shops, so the model needs at least two
  // warehouses for this range.
  int shop = rng_.range(1, static_cast<int>(m_.warehouses.size()) - 1);
  MadeBill made = start(16, day, 0, Fate::Posted);
  const Warehouse& to = m_.warehouses[static_cast<size_t>(shop)];
  made.bill.header.ktypeid2 = to.id;
  made.bill.header.branchId2 = to.branch;
  made.bill.header.summary = "总仓配货";
  int rows = rng_.range(3, 6);
  for (int i = 0; i < rows; ++i) {
    int product = stockedProduct(0, true);
    if (product < 0) break;
    int color = colorInStock(0, product);
    std::vector<SizeQty> sizes = takeFromStock(0, product, color, 4);
    if (sizes.empty()) continue;
    addRow(made, 0, product, color, sizes, m_.products[static_cast<size_t>(product)].buy);
    // Unique codes follow the goods to the shop queue, keeping each shop's codes in step with its
    // stock for retail sales.
    moveCodes(made, 0, shop, product, color, sizes);
    for (const SizeQty& sq : sizes) m_.addStock(shop, product, color, sq.size, sq.qty);
  }
  // Every chosen product may come back with no sizes taken, in which case no bill is made.
  if (made.bill.rows.empty()) return std::nullopt;
  return made;
}

std::optional<MadeBill> BillMaker::wholesale(int day, bool draft) {
  int customer = rng_.range(0, static_cast<int>(m_.customers.size()) - 1);
  Partner& c = m_.customers[static_cast<size_t>(customer)];
  MadeBill made = start(11, day, 0, draft ? Fate::Draft : Fate::Posted);
  made.bill.header.btypeid = c.id;
  made.bill.header.summary = draft ? "待确认批发" : "批发销售";
  int rows = rng_.range(1, 4);
  for (int i = 0; i < rows; ++i) {
    // Drafts do not take stock yet and carry no unique codes.
    int product = stockedProduct(0, !draft);
    if (product < 0) break;
    int color = colorInStock(0, product);
    std::vector<SizeQty> sizes = takeFromStock(0, product, color, 5);
    if (sizes.empty()) continue;
    if (draft) {
      // The stock just taken is put straight back, so a draft is sized by current stock but leaves
      // it unchanged.
      for (const SizeQty& sq : sizes) m_.addStock(0, product, color, sq.size, sq.qty);
    }
    const Product& p = m_.products[static_cast<size_t>(product)];
    // Price is the trade price scaled by the customer's discount percent, e.g. 120 at 85 gives
    // 102.
    addRow(made, 0, product, color, sizes, round2(p.trade * c.discount / 100.0));
    if (!draft) moveCodes(made, 0, -1, product, color, sizes);
    for (const SizeQty& sq : sizes) {
      // One sold entry per size with shop 0, only for non-unique goods, is what customerReturn can
      // later bring back.
      if (!draft && !p.unique) m_.soldToCustomer[static_cast<size_t>(customer)].push_back({product, color, sq.size, 0});
    }
  }
  if (made.bill.rows.empty()) return std::nullopt;
  if (draft) return made;
  BillHeader& h = made.bill.header;
  // In 20% of posted wholesales half the total is paid at once; the customer's balance grows by
  // the unpaid part.
  if (rng_.chance(20)) {
    h.atypeid = m_.bankAccount;
    h.atypeTotal = round2(h.total * 0.5);
  }
  c.balance = round2(c.balance + h.total - h.atypeTotal);
  if (rng_.chance(25)) {
    // Runs in the same transaction after the save, relying on @vchcode set by the save batch.
    made.after.push_back("INSERT INTO auditingBill (vchcode, billindextype, ifaudit, AuditLevel, ETypeId, AuditDate) "
                         "VALUES (@vchcode, 1, 1, 1, '00001', " + quoted(h.date) + ")");
  }
  return made;
}

// A customer brings back one item: wholesale returns go to the main
// warehouse, retail returns to the shop that sold it.
std::optional<MadeBill> BillMaker::customerReturn(int day, bool retail) {
  std::vector<Sold>* sold = nullptr;
  int customer = -1;
  int warehouse = 0;
  if (retail) {
    warehouse = rng_.range(1, static_cast<int>(m_.warehouses.size()) - 1);
    sold = &m_.soldInShop[static_cast<size_t>(warehouse)];
  } else {
    customer = rng_.range(0, static_cast<int>(m_.customers.size()) - 1);
    sold = &m_.soldToCustomer[static_cast<size_t>(customer)];
  }
  // Returns need an earlier sale of the same customer or shop; the entry is removed so one sale is
  // returned at most once.
  if (sold->empty()) return std::nullopt;
  size_t at = static_cast<size_t>(rng_.range(0, static_cast<int>(sold->size()) - 1));
  Sold item = (*sold)[at];
  sold->erase(sold->begin() + static_cast<std::ptrdiff_t>(at));
  const Product& p = m_.products[static_cast<size_t>(item.product)];
  // Wholesale returns use warehouse 0 (the initial value), retail ones the drawn shop.
  MadeBill made = start(retail ? 218 : 45, day, warehouse, Fate::Posted);
  std::vector<SizeQty> sizes = {{item.size, 1}};
  if (retail) {
    made.bill.header.retailBackFlag = true;
    made.bill.header.summary = "顾客退货";
    addRow(made, warehouse, item.product, item.color, sizes, p.retail);
    // A retail return is refunded in full from the cash account and touches no partner balance.
    made.bill.header.atypeid = m_.cashAccount;
    made.bill.header.atypeTotal = made.bill.header.total;
  } else {
    Partner& c = m_.customers[static_cast<size_t>(customer)];
    made.bill.header.btypeid = c.id;
    made.bill.header.summary = "客户退货";
    addRow(made, warehouse, item.product, item.color, sizes, round2(p.trade * c.discount / 100.0));
    c.balance = round2(c.balance - made.bill.header.total);
  }
  // Exactly one piece goes back into stock; sold entries only hold non-unique goods, so no codes
  // are returned.
  m_.addStock(warehouse, item.product, item.color, item.size, 1);
  return made;
}

std::optional<MadeBill> BillMaker::retail(int day) {
  int shop = rng_.range(1, static_cast<int>(m_.warehouses.size()) - 1);
  MadeBill made = start(212, day, shop, Fate::Posted);
  BillHeader& h = made.bill.header;
  int discount = 100;
  // In 40% of sales, when any VIP cards exist, the card's percent discount applies: 199 retail at
  // 85 gives 169.15.
  if (!m_.vipCards.empty() && rng_.chance(40)) {
    const VipCard& card = rng_.pick(m_.vipCards);
    h.vipCardId = card.cardId;
    h.vipDiscount = card.discount;
    discount = card.discount;
  }
  int rows = rng_.range(1, 3);
  for (int i = 0; i < rows; ++i) {
    int product = stockedProduct(shop, true);
    if (product < 0) break;
    int color = colorInStock(shop, product);
    std::vector<SizeQty> sizes = takeFromStock(shop, product, color, 2);
    if (sizes.empty()) continue;
    const Product& p = m_.products[static_cast<size_t>(product)];
    addRow(made, shop, product, color, sizes, round2(p.retail * discount / 100.0));
    BillRow& row = made.bill.rows.back();
    row.vipCardId = h.vipCardId;
    // Header discount is kept as a percent, while the row stores it as a fraction, e.g. 0.85.
    row.vipDiscount = discount / 100.0;
    row.discount = discount / 100.0;
    moveCodes(made, shop, -1, product, color, sizes);
    for (const SizeQty& sq : sizes) {
      if (!p.unique) m_.soldInShop[static_cast<size_t>(shop)].push_back({product, color, sq.size, shop});
    }
  }
  if (made.bill.rows.empty()) return std::nullopt;
  h.summary = "门店零售";
  // Retail is always paid in full at once, by cash in 70% of sales and by bank otherwise.
  h.atypeid = rng_.chance(70) ? m_.cashAccount : m_.bankAccount;
  h.atypeTotal = h.total;
  return made;
}

std::optional<MadeBill> BillMaker::money(int day, bool receipt) {
  std::vector<Partner>& partners = receipt ? m_.customers : m_.suppliers;
  int index = rng_.range(0, static_cast<int>(partners.size()) - 1);
  Partner& p = partners[static_cast<size_t>(index)];
  // Partners owing or owed less than 100 get no payment bill.
  if (p.balance < 100) return std::nullopt;
  // Settles 30..100% of the balance: 1234.5 at a draw of 40 gives 493.8, leaving 740.7.
  double amount = round2(p.balance * rng_.range(30, 100) / 100.0);
  MadeBill made = start(receipt ? 4 : 66, day, 0, Fate::Posted);
  BillHeader& h = made.bill.header;
  h.btypeid = p.id;
  h.summary = receipt ? "收回货款" : "支付货款";
  h.atypeid = m_.bankAccount;
  h.atypeTotal = amount;
  // Money bills have no rows, so the total is set directly instead of through addRow.
  h.total = amount;
  p.balance = round2(p.balance - amount);
  return made;
}

std::optional<MadeBill> BillMaker::loss(int day) {
  int warehouse = rng_.range(0, static_cast<int>(m_.warehouses.size()) - 1);
  // Any warehouse may lose goods; unique products are excluded so no codes need removing.
  int product = stockedProduct(warehouse, false);
  if (product < 0) return std::nullopt;
  int color = colorInStock(warehouse, product);
  // At most one piece of each chosen size is written off, valued at buying price.
  std::vector<SizeQty> sizes = takeFromStock(warehouse, product, color, 1);
  if (sizes.empty()) return std::nullopt;
  MadeBill made = start(14, day, warehouse, Fate::Posted);
  made.bill.header.summary = "残次报损";
  addRow(made, warehouse, product, color, sizes, m_.products[static_cast<size_t>(product)].buy);
  return made;
}

std::optional<MadeBill> BillMaker::stockCheck(int day) {
  int warehouse = rng_.range(0, static_cast<int>(m_.warehouses.size()) - 1);
  MadeBill made = start(70, day, warehouse, Fate::Posted);
  made.bill.header.comment = "月末盘点";
  int products = rng_.range(3, 8);
  // Rows are built here directly rather than through addRow, so the bill has no colour/size
  // records and totals are valued at the buying price.
  for (int i = 0; i < products; ++i) {
    int product = stockedProduct(warehouse, false);
    if (product < 0) break;
    const Product& p = m_.products[static_cast<size_t>(product)];
    int color = colorInStock(warehouse, product);
    for (int size : p.sizes) {
      int book = m_.stockOf(warehouse, product, color, size);
      bool listed = false;
      // The same product and colour can be drawn twice; a size already listed is skipped so each
      // counts once.
      for (const BillRow& r : made.bill.rows) {
        listed = listed || (r.ptypeid == p.id && r.colorId == color && r.sizeId == size);
      }
      if (listed) continue;
      int roll = rng_.range(1, 100);
      // Draws 1..15 count one fewer (only if book > 0), 86..100 one more, the rest match: book 4
      // with a draw of 90 counts 5.
      int counted = roll <= 15 && book > 0 ? book - 1 : roll >= 86 ? book + 1 : book;
      BillRow r;
      r.ktypeid = m_.warehouses[static_cast<size_t>(warehouse)].id;
      r.ptypeid = p.id;
      r.colorId = color;
      r.sizeId = size;
      r.date = made.bill.header.date;
      r.checkedNumber = counted;
      r.stockQty = book;
      r.retailPrice = p.retail;
      r.costPrice = p.buy;
      r.total = round2(counted * p.buy);
      made.bill.rows.push_back(r);
      // The model's stock is set to the counted figure, so later bills use the checked amount.
      m_.addStock(warehouse, product, color, size, counted - book);
    }
  }
  if (made.bill.rows.empty()) return std::nullopt;
  return made;
}

std::optional<MadeBill> BillMaker::order(int day, int vchType) {
  // Type 211 (the shop request from make) is raised by a shop; types 7 and 8 use warehouse 0.
  bool shopRequest = vchType == 211;
  int warehouse = shopRequest ? rng_.range(1, static_cast<int>(m_.warehouses.size()) - 1) : 0;
  MadeBill made = start(vchType, day, warehouse, Fate::Order);
  BillHeader& h = made.bill.header;
  // Due 7..20 days after the bill date.
  h.toDate = dateFromDays(day + rng_.range(7, 20));
  double factor = 1;
  if (vchType == 7) {
    const Partner& c = rng_.pick(m_.customers);
    h.btypeid = c.id;
    h.summary = "客户订货";
    factor = c.discount / 100.0;
  } else if (vchType == 8) {
    h.btypeid = rng_.pick(m_.suppliers).id;
    h.summary = "向厂家订货";
  } else {
    h.summary = "门店补货申请";
  }
  int rows = rng_.range(1, 4);
  for (int i = 0; i < rows; ++i) {
    int product = rng_.range(0, static_cast<int>(m_.products.size()) - 1);
    const Product& p = m_.products[static_cast<size_t>(product)];
    int color = rng_.pick(p.colors);
    std::vector<SizeQty> sizes;
    for (int size : p.sizes) {
      // Each size is ordered with a 60% chance; if none is drawn, one piece of the first size is
      // used, so no row is ever empty.
      if (rng_.chance(60)) sizes.push_back({size, rng_.range(1, 6)});
    }
    if (sizes.empty()) sizes.push_back({p.sizes.front(), 1});
    // Type 7 prices at the customer's discounted trade price, the other order types at buying
    // price; orders do not touch stock or balances.
    double price = vchType == 7 ? round2(p.trade * factor) : p.buy;
    addRow(made, warehouse, product, color, sizes, price);
  }
  return made;
}

std::optional<MadeBill> BillMaker::make(Kind kind, int day) {
  switch (kind) {
    case Kind::Purchase: return purchase(day, false);
    case Kind::PurchaseReturn: return purchaseReturn(day);
    case Kind::Transfer: return transfer(day);
    case Kind::Wholesale: return wholesale(day, false);
    case Kind::WholesaleReturn: return customerReturn(day, false);
    case Kind::Retail: return retail(day);
    case Kind::RetailReturn: return customerReturn(day, true);
    case Kind::Receipt: return money(day, true);
    case Kind::Payment: return money(day, false);
    case Kind::Loss: return loss(day);
    case Kind::StockCheck: return stockCheck(day);
    case Kind::SalesOrder: return order(day, 7);
    case Kind::PurchaseOrder: return order(day, 8);
    case Kind::ShopRequest: return order(day, 211);
    case Kind::Draft: return wholesale(day, true);
  }
  return std::nullopt;
}

// Walks the weights, subtracting each one the roll passes: a roll of 25 passes Purchase (9) and
// PurchaseReturn (2) and Transfer (11), leaving 3, which falls in Wholesale.
Kind pickKind(Rng& rng) {
  int roll = rng.range(1, 100);
  for (const KindWeight& w : kMix) {
    if (roll <= w.weight) return w.kind;
    roll -= w.weight;
  }
  return Kind::Retail;
}

// Wraps the save, the posting call for posted bills and any follow-up statements in one
// transaction, so a failing post raises an error inside it.
std::string batchOf(const MadeBill& made) {
  BatchOptions options;
  options.insertPath = true;
  options.settled = made.fate == Fate::Posted;
  options.resultLine = false;
  std::string text = "SET NOCOUNT ON\r\nBEGIN TRANSACTION\r\n";
  text.append(billBatch(made.bill, options));
  if (made.fate == Fate::Posted) {
    // Posting runs only when the save produced a positive @vchcode; a non-zero return raises a
    // severity-16 error.
    text.append(
        " IF @vchcode > 0 BEGIN EXEC @nRet = FZBillAccount @vchcode IF @nRet <> 0 "
        "RAISERROR('单据过账失败！', 16, 1) END\r\n");
  }
  for (const std::string& statement : made.after) text.append(statement).append("\r\n");
  text.append("COMMIT TRANSACTION\r\n");
  return text;
}

}  // namespace

// Bills are made strictly in order and each changes the model, so opening purchases come first to
// give later sales stock to take.
void writeBills(Model& m, const BatchSink& sink, AccountSetSummary& summary) {
  BillMaker maker(m);
  int total = m.options.bills;
  // At least min(total, 5) and about one twelfth of all bills open with purchases: 120 bills give
  // 10, 3 bills give 3.
  int opening = std::max(std::min(total, 5), total / 12);
  int days = m.lastDay - m.firstDay + 1;
  for (int i = 0; i < total; ++i) {
    // Spreads bills evenly over the date range in 64-bit arithmetic; with 30 days and 120 bills,
    // four bills fall on each day.
    int day = m.firstDay + static_cast<int>(static_cast<int64_t>(i) * days / std::max(total, 1));
    std::optional<MadeBill> made;
    if (i < opening) {
      made = maker.make(Kind::Purchase, day);
    } else {
      made = maker.make(pickKind(m.rng), day);
      // What cannot be made today (nothing in stock, nothing owed) becomes
      // a transfer or, failing that, a purchase.
      if (!made) made = maker.make(Kind::Transfer, day);
      if (!made) made = maker.make(Kind::Purchase, day);
    }
    // Even the purchase fallback may return nothing; such an index is skipped and not counted.
    if (!made) continue;
    sink(batchOf(*made));
    ++summary.bills;
    summary.billRows += static_cast<int>(made->bill.rows.size());
    // Counts only codes listed on the bill, which covers purchases, transfers and sales of unique
    // goods.
    summary.uniqueCodes += static_cast<int>(made->bill.uniqueCodes ? made->bill.uniqueCodes->size() : 0);
    if (made->fate == Fate::Posted) ++summary.postedBills;
    if (made->fate == Fate::Order) ++summary.orders;
    if (made->fate == Fate::Draft) ++summary.drafts;
  }
}

}  // namespace quill::sql

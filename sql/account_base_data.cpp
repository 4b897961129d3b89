// The base records of a generated account set: company settings, branches,
// warehouses, departments, employees, operators, colours, sizes, brands,
// products, customers, suppliers and VIP cards.

#include <cmath>
#include <cstdio>

#include "sql/account_model.h"
#include "sql/demo_catalog.h"
#include "sql/tsql_text.h"

namespace quill::sql {
namespace {

// Appends a five-digit, zero-padded ordinal to the parent's id: child("00001", 3) is "0000100003".
// Every level of the class trees adds one such block. Ordinals above 99999 get more digits.
std::string child(const std::string& parent, int ordinal) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%05d", ordinal);
  return parent + buf;
}

// A top-level id: top(2) is "00002".
std::string top(int ordinal) { return child("", ordinal); }

std::string num(double v) { return generalNumber(v); }

// Retail prices end in 9, the way shops price.
double retailPrice(Rng& rng, int low, int high) {
  int p = rng.range(low, high);
  // Rounds the draw down to its tens and adds 9: 137 and 130 both become 139. The result can
  // exceed `high` by up to 9.
  return static_cast<double>(p / 10 * 10 + 9);
}

// Random draws are made one statement each: the order in which the operands
// of one expression are evaluated is unspecified, the output must not be.
std::string personName(Rng& rng) {
  // The surname is drawn first in its own statement, so the sequence of draws stays fixed.
  std::string surname = rng.pick(surnames());
  return surname + rng.pick(givenNames());
}

std::string phone(Rng& rng) {
  // Two draws in order give an 11-digit number: "13", one digit, then eight zero-padded digits.
  // For example, 5 and 1234 give "13500001234".
  int second = rng.range(0, 9);
  int rest = rng.range(0, 99999999);
  char buf[32];
  std::snprintf(buf, sizeof buf, "13%d%08d", second, rest);
  return buf;
}

// EAN-13 check digit: digits at even positions weigh 1 and odd ones 3, and the check brings the
// sum to a multiple of ten. For a sum of 87, (10 - 7) % 10 = 3; for 90, the outer % 10 turns 10
// into 0. The input must hold at least twelve digits.
std::string ean13(const std::string& twelveDigits) {
  int sum = 0;
  for (size_t i = 0; i < 12; ++i) sum += (twelveDigits[i] - '0') * (i % 2 == 0 ? 1 : 3);
  return twelveDigits + static_cast<char>('0' + (10 - sum % 10) % 10);
}

// Departments get ids 00001, 00002 and onward in the catalogue's order. writeEmployees relies on
// these positions when it assigns departments 00002, 00003 and 00005.
void writeCompany(Model& m, BatchWriter& out) {
  out.add("EXEC SetSysValue 'CompanyName', " + quoted(m.options.companyName));
  out.add("EXEC SetSysValue 'CompanyAddress', '北京市朝阳区建国路88号'");
  out.add("EXEC SetSysValue 'CompanyTel', '010-85551234'");
  out.add("EXEC SetSysValue 'StartDate', " + quoted(dateFromDays(m.firstDay)));
  out.add("EXEC SetSysValue 'DemoDateAnchor', " + quoted(m.options.anchorDate));
  out.add("UPDATE SysCon SET Stat = 1 WHERE ConNo = 1");
  const std::vector<const char*>& depts = departments();
  for (size_t i = 0; i < depts.size(); ++i) {
    std::string name = quoted(depts[i]);
    out.add("INSERT INTO dtype (typeId, UserCode, FullName, Name) VALUES (" +
            quoted(top(static_cast<int>(i) + 1)) + ", " + quoted(std::to_string(i + 1)) + ", " + name +
            ", " + name + ")");
  }
}

// Warehouse 00001 (branch 00001) is the head office and is only added to the model, not inserted
// here, so warehouses[0] is always the head office. Shop i gets branch and warehouse id top(i + 2)
// and till site i + 1.
void writeShops(Model& m, BatchWriter& out) {
  Warehouse main;
  main.id = "00001";
  main.branch = "00001";
  m.warehouses.push_back(main);
  const std::vector<const char*>& names = shopNames();
  for (int i = 0; i < m.options.shops; ++i) {
    Warehouse w;
    w.id = top(i + 2);
    w.branch = top(i + 2);
    w.site = i + 1;
    std::string shop = names[static_cast<size_t>(i) % names.size()];
    // Names repeat once the list runs out, with the round appended. With 10 names, shop index 10
    // gets names[0] + "2" and index 25 gets names[5] + "3".
    if (i >= static_cast<int>(names.size())) shop += std::to_string(i / names.size() + 1);
    out.add("INSERT INTO Branch (BranchId, FullName, IsHead, IsShop, Tel) VALUES (" + quoted(w.branch) +
            ", " + quoted(shop) + ", 0, 1, " + quoted(phone(m.rng)) + ")");
    out.add("INSERT INTO Site (SiteId, BranchId, FullName) VALUES (" + std::to_string(w.site) + ", " +
            quoted(w.branch) + ", " + quoted(shop + "收银台") + ")");
    out.add("INSERT INTO ktype (typeId, UserCode, FullName, Name, KType, BranchId) VALUES (" +
            quoted(w.id) + ", " + quoted(std::to_string(i + 2)) + ", " + quoted(shop + "仓") + ", " +
            quoted(shop) + ", 1, " + quoted(w.branch) + ")");
    m.warehouses.push_back(w);
  }
}

// Employee i goes to warehouse index 0 when i < 2 or there are no shops, else to 1 + (i - 2) %
// shops. With 3 shops, employees 2..7 go to 1, 2, 3, 1, 2, 3. Each shop's first employee is its
// manager and gets operator shopN with N = i - 1, so shop1 belongs to employee 00003.
void writeEmployees(Model& m, BatchWriter& out) {
  int shops = m.options.shops;
  for (int i = 0; i < m.options.employees; ++i) {
    Employee e;
    e.id = top(i + 1);
    // The first two work at the head office (buying, wholesale); the others
    // are spread over the shops.
    int warehouse = i < 2 || shops == 0 ? 0 : 1 + (i - 2) % shops;
    e.branch = m.warehouses[static_cast<size_t>(warehouse)].branch;
    // Head-office staff go to department 00002 or 00003, and shop staff to 00005: the positions
    // writeCompany gave the catalogue's departments.
    e.dept = warehouse == 0 ? top(i == 0 ? 2 : 3) : top(5);
    const char* job = i == 0 ? "采购" : i == 1 ? "批发销售" : (i - 2) < shops ? "店长" : "导购";
    std::string name = personName(m.rng);
    out.add("INSERT INTO etype (typeId, UserCode, FullName, Name, DTypeId, BranchId, Job, Tel) VALUES (" +
            quoted(e.id) + ", " + quoted("E" + std::to_string(i + 1)) + ", " + quoted(name) + ", " +
            quoted(name) + ", " + quoted(e.dept) + ", " + quoted(e.branch) + ", " + quoted(job) + ", " +
            quoted(phone(m.rng)) + ")");
    if (i >= 2 && (i - 2) < shops) {
      // Shop managers get their own operator, with the empty password until
      // one is set.
      out.add("INSERT INTO LoginUser (LoginName, ETypeId, FullName, Password) VALUES (" +
              quoted("shop" + std::to_string(i - 1)) + ", " + quoted(e.id) + ", " + quoted(name) + ", " +
              quoted(kEmptyPasswordDigest) + ")");
    }
    // staff holds indices into m.employees, which grows in step with i.
    m.warehouses[static_cast<size_t>(warehouse)].staff.push_back(i);
    m.employees.push_back(e);
  }
  // A warehouse that received nobody (for example, when employees beyond the first two are fewer
  // than the shops) gets employee 0, so no staff list is empty.
  for (Warehouse& w : m.warehouses) {
    if (w.staff.empty()) w.staff.push_back(0);
  }
  // Ties the built-in admin operator to employee 00001.
  out.add("UPDATE LoginUser SET ETypeId = '00001' WHERE LoginName = 'admin'");
}

// Colour groups, size groups' details, brands and seasons use 1-based positions in their lists as
// ids. A size's id is its 1-based position in allSizes, found the same way in sizeIdsOf.
void writeColorsAndSizes(BatchWriter& out) {
  const std::vector<const char*>& groups = colorGroups();
  for (size_t i = 0; i < groups.size(); ++i) {
    out.add("INSERT INTO ColorGroup (ColorGroupId, FullName) VALUES (" + std::to_string(i + 1) + ", " +
            quoted(groups[i]) + ")");
  }
  for (const ColorDef& c : colors()) {
    out.add("INSERT INTO ColorType (ColorCode, FullName, ColorGroupId) VALUES (" + quoted(c.code) + ", " +
            quoted(c.name) + ", " + std::to_string(c.group) + ")");
  }
  for (const std::string& s : allSizes()) {
    out.add("INSERT INTO SizeType (SizeCode, FullName) VALUES (" + quoted(s) + ", " + quoted(s) + ")");
  }
  for (const SizeGroupDef& g : sizeGroups()) {
    out.add("INSERT INTO SizeGroup (SizeGroupId, FullName) VALUES (" + std::to_string(g.id) + ", " +
            quoted(g.name) + ")");
    for (size_t i = 0; i < g.sizes.size(); ++i) {
      int sizeId = 0;
      // A size that allSizes lacks keeps id 0.
      for (size_t k = 0; k < allSizes().size(); ++k) {
        if (allSizes()[k] == g.sizes[i]) sizeId = static_cast<int>(k) + 1;
      }
      out.add("INSERT INTO SizeGroupDetail (SizeGroupId, SizeId, Ordinal) VALUES (" +
              std::to_string(g.id) + ", " + std::to_string(sizeId) + ", " + std::to_string(i + 1) + ")");
    }
  }
  for (size_t i = 0; i < brands().size(); ++i) {
    out.add("INSERT INTO PinPai (PinPaiId, FullName) VALUES (" + std::to_string(i + 1) + ", " +
            quoted(brands()[i]) + ")");
  }
  for (size_t i = 0; i < seasons().size(); ++i) {
    out.add("INSERT INTO Season (SeasonId, FullName) VALUES (" + std::to_string(i + 1) + ", " +
            quoted(seasons()[i]) + ")");
  }
}

// Size ids of the group in the group's own order. The result is empty for a group id that is not
// in sizeGroups.
std::vector<int> sizeIdsOf(int group) {
  std::vector<int> ids;
  for (const SizeGroupDef& g : sizeGroups()) {
    if (g.id != group) continue;
    for (const char* s : g.sizes) {
      for (size_t k = 0; k < allSizes().size(); ++k) {
        if (allSizes()[k] == s) ids.push_back(static_cast<int>(k) + 1);
      }
    }
  }
  return ids;
}

struct SubRef {
  int category;
  int sub;
};

// Flattens the category tree to (category, sub) pairs in catalogue order. writeProducts cycles
// through this list, and writeProductClasses walks the same order with its flat counter, so
// perSub[k] belongs to the k-th pair.
std::vector<SubRef> allSubCategories() {
  std::vector<SubRef> refs;
  const std::vector<CategoryDef>& cats = categories();
  for (size_t c = 0; c < cats.size(); ++c) {
    for (size_t s = 0; s < cats[c].subs.size(); ++s) refs.push_back({static_cast<int>(c), static_cast<int>(s)});
  }
  return refs;
}

// Level-1 classes take top(c + 1) and count their subcategories. Level-2 classes take
// child(category id, s + 1) and count the products that writeProducts will place under them.
void writeProductClasses(BatchWriter& out, const std::vector<int>& perSub) {
  const std::vector<CategoryDef>& cats = categories();
  size_t flat = 0;
  for (size_t c = 0; c < cats.size(); ++c) {
    std::string id = top(static_cast<int>(c) + 1);
    int subs = static_cast<int>(cats[c].subs.size());
    out.add("INSERT INTO ptype (typeId, leveal, sonnum, soncount, UserCode, FullName, Name) VALUES (" +
            quoted(id) + ", 1, " + std::to_string(subs) + ", " + std::to_string(subs) + ", " +
            quoted(std::to_string(c + 1)) + ", " + quoted(cats[c].name) + ", " + quoted(cats[c].name) + ")");
    for (size_t s = 0; s < cats[c].subs.size(); ++s, ++flat) {
      const SubCategoryDef& sub = cats[c].subs[s];
      std::string n = std::to_string(perSub[flat]);
      out.add("INSERT INTO ptype (typeId, ParId, leveal, sonnum, soncount, UserCode, FullName, Name, Unit1) "
              "VALUES (" + quoted(child(id, static_cast<int>(s) + 1)) + ", " + quoted(id) + ", 2, " + n +
              ", " + n + ", " + quoted(sub.code) + ", " + quoted(sub.name) + ", " + quoted(sub.name) + ", " +
              quoted(sub.unit) + ")");
    }
  }
}

// The product id extends its subcategory's id with the serial: category 0, sub 1 and serial 3 give
// 00001 00002 00003 run together. Draws follow a fixed order of statements, so the same Rng state
// yields the same statements.
void writeProduct(Model& m, BatchWriter& out, int index, const SubRef& ref, int serial) {
  const CategoryDef& cat = categories()[static_cast<size_t>(ref.category)];
  const SubCategoryDef& sub = cat.subs[static_cast<size_t>(ref.sub)];
  Rng& rng = m.rng;
  Product p;
  std::string parent = child(top(ref.category + 1), ref.sub + 1);
  p.id = child(parent, serial);
  char code[32];
  std::snprintf(code, sizeof code, "%s-%05d", sub.code, serial);
  p.userCode = code;
  // Category index 3 takes brand 4 when chance(60) holds, and otherwise draws from 1..6; only this
  // category makes the extra draw. brand is a 1-based index into brands().
  int brand = ref.category == 3 ? (rng.chance(60) ? 4 : rng.range(1, 6)) : rng.range(1, 6);
  std::string style = rng.pick(sub.styles);
  std::string material = rng.pick(materials());
  p.name = std::string(brands()[static_cast<size_t>(brand - 1)]) + " " + material + style + sub.name;
  p.unit = sub.unit;
  p.sizeGroup = sub.sizeGroup;
  p.sizes = sizeIdsOf(sub.sizeGroup);
  p.unique = sub.uniqueCode;
  // Draws one to four colours and redraws duplicates until the colours are distinct. Colour ids
  // are 1-based positions in colors().
  int colorCount = rng.range(1, 4);
  while (static_cast<int>(p.colors.size()) < colorCount) {
    int c = rng.range(1, static_cast<int>(colors().size()));
    bool have = false;
    for (int x : p.colors) have = have || x == c;
    if (!have) p.colors.push_back(c);
  }
  p.retail = retailPrice(rng, sub.priceLow, sub.priceHigh);
  // The buying price is 35..50 percent of retail, trade 65 percent and VIP 90 percent, each
  // rounded to a whole amount. A retail price of 199 gives a trade price of 129 and a VIP price of
  // 179.
  p.buy = std::round(p.retail * rng.range(35, 50) / 100.0);
  p.trade = std::round(p.retail * 0.65);
  p.vip = std::round(p.retail * 0.9);
  char styleNo[32];
  std::snprintf(styleNo, sizeof styleNo, "K%02d%s%05d", rng.range(23, 24), sub.code, serial);
  int season = ref.category == 4 ? 5 : rng.range(1, 5);
  std::string created = dateFromDays(m.firstDay - rng.range(30, 400));
  std::string fit = rng.chance(50) ? "修身" : "常规";
  std::string origin = rng.pick(origins());
  int year = 2000 + rng.range(23, 24);
  char productDigits[32];
  // The product barcode is "69" plus the 1-based product index in ten zero-padded digits,
  // completed by ean13.
  std::snprintf(productDigits, sizeof productDigits, "69%010d", index + 1);
  std::string productBar = ean13(productDigits);
  out.add("INSERT INTO ptype (typeId, ParId, leveal, UserCode, FullName, Name, Standard, Type, Area, "
          "Material, Sex, PinPaiId, SeasonId, YearNo, SizeGroupId, Unit1, RetailPrice, TradePrice, VipPrice, "
          "PreBuyPrice, UpperLimit, LowerLimit, BarCode, UseUniqueCode, CreateDate) VALUES (" +
          quoted(p.id) + ", " + quoted(parent) + ", 3, " + quoted(p.userCode) + ", " + quoted(p.name) + ", " +
          quoted(style + sub.name) + ", " + quoted(fit) + ", " + quoted(styleNo) +
          ", " + quoted(origin) + ", " + quoted(material) + ", " + std::to_string(cat.sex) +
          ", " + std::to_string(brand) + ", " + std::to_string(season) + ", " +
          std::to_string(year) + ", " + std::to_string(p.sizeGroup) + ", " +
          quoted(p.unit) + ", " + num(p.retail) + ", " + num(p.trade) + ", " + num(p.vip) + ", " +
          num(p.buy) + ", 200, 5, " + quoted(productBar) + ", " + (p.unique ? "1" : "0") + ", " +
          quoted(created) + ")");
  out.add("INSERT INTO PtypeUnit (PtypeId, OrdId, Unit, URate, RetailPrice) VALUES (" + quoted(p.id) +
          ", 1, " + quoted(p.unit) + ", 1, " + num(p.retail) + ")");
  // Subcategory WZ gets a second unit of 12 pieces, priced at ten times retail.
  if (std::string(sub.code) == "WZ") {
    out.add("INSERT INTO PtypeUnit (PtypeId, OrdId, Unit, URate, RetailPrice) VALUES (" + quoted(p.id) +
            ", 2, '打', 12, " + num(p.retail * 10) + ")");
  }
  for (size_t c = 0; c < p.colors.size(); ++c) {
    out.add("INSERT INTO PtypeColor (PtypeId, ColorId, Ordinal) VALUES (" + quoted(p.id) + ", " +
            std::to_string(p.colors[c]) + ", " + std::to_string(c + 1) + ")");
    // With barcodes on, each colour-size pair gets "2", the seven-digit product number, the
    // two-digit colour and size ids, and the check digit. Product 5, colour 3 and size 12 give
    // 200000050312 plus its check.
    if (!m.options.barcodes) continue;
    for (int s : p.sizes) {
      char digits[32];
      std::snprintf(digits, sizeof digits, "2%07d%02d%02d", index + 1, p.colors[c], s);
      out.add("INSERT INTO PtypeBarCode (BarCode, PtypeId, ColorId, SizeId) VALUES (" +
              quoted(ean13(digits)) + ", " + quoted(p.id) + ", " + std::to_string(p.colors[c]) + ", " +
              std::to_string(s) + ")");
    }
  }
  m.products.push_back(std::move(p));
}

// Products are dealt round-robin over the subcategories, and the serial is the product's 1-based
// round. With 10 subcategories and 25 products, the first five get 3 each and the rest 2. perSub
// is counted first because writeProductClasses needs every level-2 count before any product is
// written.
void writeProducts(Model& m, BatchWriter& out) {
  std::vector<SubRef> subs = allSubCategories();
  std::vector<int> perSub(subs.size(), 0);
  for (int i = 0; i < m.options.products; ++i) ++perSub[static_cast<size_t>(i) % subs.size()];
  writeProductClasses(out, perSub);
  for (int i = 0; i < m.options.products; ++i) {
    size_t s = static_cast<size_t>(i) % subs.size();
    writeProduct(m, out, i, subs[s], i / static_cast<int>(subs.size()) + 1);
  }
}

// Parent classes 00001 (customers) and 00002 (suppliers) carry their child counts. Each partner's
// id extends its class's id with the 1-based index.
void writePartners(Model& m, BatchWriter& out) {
  out.add("INSERT INTO btype (typeId, sonnum, soncount, UserCode, FullName, Name, BType) VALUES ('00001', " +
          std::to_string(m.options.customers) + ", " + std::to_string(m.options.customers) +
          ", 'K', '批发客户', '批发客户', 1)");
  out.add("INSERT INTO btype (typeId, sonnum, soncount, UserCode, FullName, Name, BType) VALUES ('00002', " +
          std::to_string(m.options.suppliers) + ", " + std::to_string(m.options.suppliers) +
          ", 'G', '供应商', '供应商', 2)");
  const auto& cities = customerCities();
  const auto& words = customerWords();
  const auto& suffixes = customerSuffixes();
  for (int i = 0; i < m.options.customers; ++i) {
    size_t n = static_cast<size_t>(i);
    std::string city = cities[n % cities.size()];
    // The name combines city, word and suffix by index, with the word index shifted by n / cities
    // once the cities wrap. After every city-word pairing is used, the round is appended, so n =
    // cities × words gets "2".
    std::string name = city + words[(n / cities.size() + n) % words.size()] + suffixes[n % suffixes.size()];
    if (n >= cities.size() * words.size()) name += std::to_string(n / (cities.size() * words.size()) + 1);
    Partner p;
    p.id = child("00001", i + 1);
    p.name = name;
    p.discount = m.rng.range(18, 20) * 5;  // 90, 95 or 100 percent
    std::string person = personName(m.rng);
    std::string tel = phone(m.rng);
    out.add("INSERT INTO btype (typeId, ParId, leveal, UserCode, FullName, Name, BType, Area, Address, Person, "
            "Tel, PriceType, Discount, CreditLimit) VALUES (" + quoted(p.id) + ", '00001', 2, " +
            quoted("K" + std::to_string(i + 1)) + ", " + quoted(name) + ", " + quoted(city + words[n % words.size()]) +
            ", 1, " + quoted(city) + ", " + quoted(city + "市中心商业街" + std::to_string(i % 200 + 1) + "号") +
            ", " + quoted(person) + ", " + quoted(tel) + ", 2, " + num(p.discount) +
            ", 50000)");
    m.customers.push_back(p);
  }
  const auto& places = supplierPlaces();
  const auto& sWords = supplierWords();
  const auto& sSuffixes = supplierSuffixes();
  for (int i = 0; i < m.options.suppliers; ++i) {
    size_t n = static_cast<size_t>(i);
    std::string name = std::string(places[n % places.size()]) + sWords[(n / places.size() + n) % sWords.size()] +
                       sSuffixes[n % sSuffixes.size()];
    if (n >= places.size() * sWords.size()) name += std::to_string(n / (places.size() * sWords.size()) + 1);
    Partner p;
    p.id = child("00002", i + 1);
    p.name = name;
    std::string person = personName(m.rng);
    std::string tel = phone(m.rng);
    // The bank account is "6222" followed by another phone-shaped number.
    std::string account = "6222" + phone(m.rng);
    out.add("INSERT INTO btype (typeId, ParId, leveal, UserCode, FullName, Name, BType, Area, Person, Tel, "
            "Bank, BankAccount, PriceType) VALUES (" + quoted(p.id) + ", '00002', 2, " +
            quoted("G" + std::to_string(i + 1)) + ", " + quoted(name) + ", " +
            quoted(std::string(places[n % places.size()]) + sWords[(n / places.size() + n) % sWords.size()]) +
            ", 2, " + quoted(places[n % places.size()]) + ", " + quoted(person) + ", " +
            quoted(tel) + ", '中国工商银行', " + quoted(account) + ", 2)");
    m.suppliers.push_back(p);
  }
  // These lists are sized to the customers, suppliers and warehouses just written.
  m.soldToCustomer.resize(m.customers.size());
  m.boughtFrom.resize(m.suppliers.size());
  m.soldInShop.resize(m.warehouses.size());
}

// Card types get ids 1..4 in array order, which types[type - 1] relies on. Types with a discount
// of 90 or less use the VIP price.
void writeVipCards(Model& m, BatchWriter& out) {
  struct CardType {
    const char* name;
    int discount;
    double rate;
  };
  const CardType types[] = {{"普通卡", 98, 1}, {"银卡", 95, 1}, {"金卡", 90, 1.5}, {"钻石卡", 85, 2}};
  for (const CardType& t : types) {
    out.add("INSERT INTO VipCardTypes (TypeName, Discount, IntegralRate, usevipprice, ValidMonths) VALUES (" +
            quoted(t.name) + ", " + std::to_string(t.discount) + ", " + num(t.rate) + ", " +
            (t.discount <= 90 ? "1" : "0") + ", 24)");
  }
  for (int i = 0; i < m.options.vipCards; ++i) {
    // Type 1 when the first draw is 6 or less; only otherwise does a second draw pick 2..4.
    int type = m.rng.range(1, 10) <= 6 ? 1 : m.rng.range(2, 4);
    // The hand-out day lies between 365 days before the first day and months × 15 days after it.
    // The card is valid for 730 days from then.
    int handOut = m.firstDay - m.rng.range(-m.options.months * 15, 365);
    // Cards are spread over the shops in turn, skipping warehouse 0, the head office.
    const Warehouse& shop = m.warehouses[static_cast<size_t>(1 + i % m.options.shops)];
    char cardNo[32];
    std::snprintf(cardNo, sizeof cardNo, "VIP%08d", i + 1);
    char birthday[32];
    int year = m.rng.range(1965, 2002);
    int month = m.rng.range(1, 12);
    // Days stop at 28, so every month gives a valid date.
    int day = m.rng.range(1, 28);
    std::snprintf(birthday, sizeof birthday, "%04d-%02d-%02d", year, month, day);
    std::string holder = personName(m.rng);
    std::string tel = phone(m.rng);
    out.add("INSERT INTO VIPCards (CardNo, HandOutDate, ValidDate, HandOutDept, CardTypeID, CardState, "
            "HolderName, HolderID, HolderTel, HolderAdd, Birthday, Holderwork, Comment, LastDate, LastTotal, "
            "LastRate, LastDiscountTotal, NowTotal, NowRate, NowDiscountTotal, BtypeID, UsedCount, PeriodTotal, "
            "usevipprice, ConsumeAbility, SaveMoney, AllConsume, AllIntegral, DoIntegral, UndoIntegral, "
            "favourable, BackTotal, UndoTotal, LJXFJFJE) VALUES (" +
            quoted(cardNo) + ", " + quoted(dateFromDays(handOut)) + ", " + quoted(dateFromDays(handOut + 730)) +
            ", " + quoted(shop.branch) + ", " + std::to_string(type) + ", 1, " + quoted(holder) +
            ", '', " + quoted(tel) + ", '', " + quoted(birthday) + ", '', '', '', 0, " +
            std::to_string(types[type - 1].discount) + ", 0, 0, " + std::to_string(types[type - 1].discount) +
            ", 0, '', 0, 0, " + (type >= 3 ? "1" : "0") + ", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)");
    VipCard card;
    card.cardId = i + 1;
    card.discount = types[type - 1].discount;
    m.vipCards.push_back(card);
  }
}

// Paid-in capital lying in the bank when the books open.
void writeOpening(Model& m, BatchWriter& out) {
  // Opens the books with 2,000,000 in the bank account and the same amount negative on account
  // 0000300001, so the opening entries sum to zero. The atype totals are set to match.
  std::string capital = "0000300001";
  out.add("INSERT INTO AtypeIni (PeriodNo, atypeid, Total) VALUES (0, " + quoted(m.bankAccount) + ", 2000000)");
  out.add("INSERT INTO AtypeIni (PeriodNo, atypeid, Total) VALUES (0, " + quoted(capital) + ", -2000000)");
  out.add("UPDATE atype SET Total = 2000000 WHERE typeId = " + quoted(m.bankAccount));
  out.add("UPDATE atype SET Total = -2000000 WHERE typeId = " + quoted(capital));
}

}  // namespace

// The writers run in dependency order: warehouses before employees, sizes before products, and
// partners after shops so that soldInShop gets its size. flush writes the last statements before
// the summary counts the model.
void writeBaseData(Model& m, const BatchSink& sink, AccountSetSummary& summary) {
  BatchWriter out(sink, 400);
  writeCompany(m, out);
  writeShops(m, out);
  writeEmployees(m, out);
  writeColorsAndSizes(out);
  writeProducts(m, out);
  writePartners(m, out);
  writeVipCards(m, out);
  writeOpening(m, out);
  out.flush();
  summary.products = static_cast<int>(m.products.size());
  summary.customers = static_cast<int>(m.customers.size());
  summary.suppliers = static_cast<int>(m.suppliers.size());
  summary.warehouses = static_cast<int>(m.warehouses.size());
  summary.vipCards = static_cast<int>(m.vipCards.size());
}

}  // namespace quill::sql

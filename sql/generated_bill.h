#pragma once
// The T-SQL batch that saves one bill in an account set, in the form the
// server sends it: declarations, the header procedure call, the row, unique
// code and colour/size inserts with their checks, the virtual-stock calls
// and the closing updates. The account-set generator writes its bills this
// way, so the templates are built through the same procedures and tables
// that clients use; the text comes from the server's own batch builder
// (bills/), fed with the bill as the packets a client would send.
//
// Plain data and a pure function; safe from any thread.

#include <optional>
#include <string>
#include <vector>

namespace quill::sql {

// Header fields of a bill (one record); names as the bill tables name them.
struct BillHeader {
  int vchCode = 0;
  int vchType = 0;
  int draft = 1;
  int billType = 0;
  std::string number;
  std::string date;
  std::string ktypeid;
  std::string ktypeid2;
  std::string btypeid;
  std::string etypeid;
  std::string dtypeid;
  std::string inputNo;
  std::string summary;
  std::string comment;
  std::string toDate;
  std::string ifcheck;
  std::string checke;
  std::string branchId;
  std::string branchId2;
  int siteId = 0;
  int ifaudit = 0;
  int phid = 0;
  double subscription = 0;
  std::string skipFlag;
  int vipCardId = 0;
  int vipDiscount = 0;
  int barterType = 0;
  std::string limitTime;
  std::string inputNos[5];
  double zdDiscount = 0;
  double zdDiscountPrice = 0;
  double preferential = 0;
  std::string atypeid;
  std::string expandId;
  double atypeTotal = 0;
  bool ifout = false;
  bool retailBackFlag = false;
  std::string orderList;
  double qty = 0;
  double total = 0;
  std::string xwVsf[5];
  std::string account;
  double backMoney = 0;
};

// One bill row; the fields a kind does not use are ignored.
struct BillRow {
  int rowId = 0;
  std::string ktypeid;
  std::string ptypeid;
  std::string atypeid;
  std::string btypeid;
  std::string etypeid;
  std::string dtypeid;
  int costMode = 0;
  int colorId = 0;
  int sizeId = 0;  // stock-check rows
  std::string date;
  double qty = 0;
  double discount = 1;
  double discountPrice = 0;
  double costTotal = 0;
  double costPrice = 0;
  double price = 0;
  double total = 0;
  double taxPrice = 0;
  double taxTotal = 0;
  double taxAmount = 0;  // tax_total
  double tax = 0;
  double discountTotal = 0;
  double bargainTotal = 0;
  double convert = 0;
  double retailPrice = 0;
  double packRate = 0;
  double packQty = 0;
  double unitRate = 1;
  int period = 0;
  int vchType = 0;
  int unit = 1;
  int singleUnit = 1;
  bool ifSupply = false;
  std::string comment;
  std::string branchId;
  std::string packCode;
  std::string custValues[6];
  // Ordinary bills.
  std::string usedType = "1";
  std::string saleMode;
  int phRows = 0;
  int vipCardId = 0;
  int opid = 0;
  double vipDiscount = 0;
  double marketDiscount = 0;
  double marketDiscount1 = 0;
  double joinCostPrice = 0;
  double joinCostTotal = 0;
  double saleMoney = 0;
  // Stock-check bills.
  double checkedNumber = 0;
  double stockQty = 0;
  int tag = 0;
  int orderId = 0;
};

struct ColorSizeRecord {
  int rowKey = 0;
  int sizeId = 0;
  int colorId = 0;
  double qty = 0;
  double total = 0;
  double taxTotal = 0;
  double taxAmount = 0;  // Tax_Total
  double bargainTotal = 0;
  double convert = 0;
  double discountTotal = 0;
  double costTotal = 0;
  double saleMoney = 0;
  double joinCostTotal = 0;
};

struct UniqueCodeRecord {
  int rowKey = 0;
  std::string ptypeid;
  int sizeId = 0;
  int colorId = 0;
  std::string uniqueCode;
};

struct Bill {
  BillHeader header;
  std::vector<BillRow> rows;
  std::optional<std::vector<ColorSizeRecord>> colorSize;  // absent table: nullopt
  std::optional<std::vector<UniqueCodeRecord>> uniqueCodes;
};

enum class BillKind { StockCheck, Order, Ordinary };

// The kind a voucher type is saved as: 70 stock check; 7, 8, 211, 214, 221,
// 223 orders; every other type ordinary.
BillKind billKindOf(int vchType);

struct BatchOptions {
  bool insertPath = true;  // a new bill (save); false: the update path
  bool settled = false;    // saved as posted: no virtual-stock statements
  bool resultLine = true;  // end with " select @vchcode as VchCode "
};

// The batch text, lines joined by CR LF. Text values have their quotes
// doubled. Throws QuillError when a table the kind needs is absent.
std::string billBatch(const Bill& bill, const BatchOptions& options);

}  // namespace quill::sql

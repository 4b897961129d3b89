-- Account set: voucher types, bill headers, bill rows and the ledgers that
-- posting writes.
--
-- A bill is one dlyndx row (every kind: ordinary bills, orders, stock
-- checks, receipts and payments share one numbering of VchCode). Its rows
-- live in bakdly (+ BakDlyDetaiL colour/size, ptypeUniqueCode unique codes),
-- bakdlyOrder (+ bakdlyOrderDetaiL) or DlyChecked. Posting a bill
-- (FZBillAccount) writes its stock movements to dlydata and its account
-- entries to dlya, and moves real stock; a bill saved but not posted only
-- counts in virtual stock.

-- Voucher types. BillKind: 0 money only, 1 ordinary goods bill, 2 order,
-- 3 stock check. StockDir/StockDir2: how posting moves the stock of the
-- bill's warehouse (ktypeid) and of the receiving one (ktypeid2): 1 in,
-- -1 out, 0 untouched. FinanceKind: 0 none, 1 sale, 2 purchase, 3 receipt,
-- 4 payment, 5 stock adjustment. AmountSign -1 turns amounts round for
-- returns. CostFromPrice 1: goods coming in take the bill price as cost.
CREATE TABLE vchtype (
  vchtype       int          NOT NULL PRIMARY KEY,
  VchName       varchar(30)  NOT NULL DEFAULT '',
  NumberHead    varchar(10)  NULL,
  BillKind      tinyint      NOT NULL DEFAULT 1,
  StockDir      smallint     NOT NULL DEFAULT 0,
  StockDir2     smallint     NOT NULL DEFAULT 0,
  FinanceKind   tinyint      NOT NULL DEFAULT 0,
  AmountSign    smallint     NOT NULL DEFAULT 1,
  CostFromPrice tinyint      NOT NULL DEFAULT 0,
  Visible       tinyint      NOT NULL DEFAULT 1
)
GO

-- Running voucher numbers per voucher type and day (FZGetVchNumber).
CREATE TABLE VchNumber (
  VchType     int          NOT NULL,
  NumberDate  varchar(10)  NOT NULL,
  LastNo      int          NOT NULL DEFAULT 0,
  PRIMARY KEY (VchType, NumberDate)
)
GO

-- Bill headers. draft is the client's saving state (1 draft, 0 to post;
-- other values are the client's); Posted says whether the ledgers hold the
-- bill (what an unposted one put into virtual stock is in VirtualStockBill).
CREATE TABLE dlyndx (
  VchCode         int           IDENTITY(1,1) NOT NULL PRIMARY KEY,
  date            varchar(10)   NOT NULL DEFAULT '',
  Number          varchar(50)   NOT NULL DEFAULT '',
  VchType         int           NOT NULL DEFAULT 0,
  Summary         varchar(255)  NOT NULL DEFAULT '',
  Comment         varchar(255)  NOT NULL DEFAULT '',
  btypeid         varchar(25)   NOT NULL DEFAULT '',
  etypeid         varchar(25)   NOT NULL DEFAULT '',
  ktypeid         varchar(25)   NOT NULL DEFAULT '',
  ktypeid2        varchar(25)   NOT NULL DEFAULT '',
  ifcheck         varchar(25)   NOT NULL DEFAULT '',
  checke          varchar(25)   NOT NULL DEFAULT '',
  SkipFlag        varchar(10)   NOT NULL DEFAULT '',
  InputNo         varchar(25)   NOT NULL DEFAULT '',
  draft           int           NOT NULL DEFAULT 1,
  VIPCardID       int           NOT NULL DEFAULT 0,
  VIPDisCount     int           NOT NULL DEFAULT 0,
  BarterType      int           NOT NULL DEFAULT 0,
  DTypeId         varchar(25)   NOT NULL DEFAULT '',
  LimitTime       varchar(20)   NOT NULL DEFAULT '',
  InputNo1        varchar(25)   NOT NULL DEFAULT '',
  InputNo2        varchar(25)   NOT NULL DEFAULT '',
  InputNo3        varchar(25)   NOT NULL DEFAULT '',
  InputNo4        varchar(25)   NOT NULL DEFAULT '',
  InputNo5        varchar(25)   NOT NULL DEFAULT '',
  zddiscount      numeric(18,4) NOT NULL DEFAULT 0,
  zddiscountprice numeric(18,4) NOT NULL DEFAULT 0,
  preferential    numeric(18,4) NOT NULL DEFAULT 0,
  ATypeId         varchar(25)   NOT NULL DEFAULT '',
  ExpandId        varchar(25)   NOT NULL DEFAULT '',
  ATypeTotal      numeric(18,4) NOT NULL DEFAULT 0,
  ifout           int           NOT NULL DEFAULT 0,
  BranchId        varchar(25)   NOT NULL DEFAULT '',
  BranchId2       varchar(25)   NOT NULL DEFAULT '',
  SiteId          int           NOT NULL DEFAULT 0,
  RetailBackFlag  int           NOT NULL DEFAULT 0,
  OrderList       varchar(255)  NOT NULL DEFAULT '',
  Qty             numeric(18,4) NOT NULL DEFAULT 0,
  Total           numeric(18,4) NOT NULL DEFAULT 0,
  Xw_Vsf1         varchar(100)  NOT NULL DEFAULT '',
  Xw_Vsf2         varchar(100)  NOT NULL DEFAULT '',
  Xw_Vsf3         varchar(100)  NOT NULL DEFAULT '',
  Xw_Vsf4         varchar(100)  NOT NULL DEFAULT '',
  Xw_Vsf5         varchar(100)  NOT NULL DEFAULT '',
  account         varchar(50)   NOT NULL DEFAULT '',
  BackMoney       numeric(18,4) NOT NULL DEFAULT 0,
  phid            int           NOT NULL DEFAULT 0,
  ToDate          varchar(10)   NOT NULL DEFAULT '',
  Subscription    numeric(18,4) NOT NULL DEFAULT 0,
  ifaudit         int           NOT NULL DEFAULT 0,
  GatheringDate   varchar(10)   NOT NULL DEFAULT '',
  Posted          tinyint       NOT NULL DEFAULT 0,
  RedWord         tinyint       NOT NULL DEFAULT 0,
  InputTime       datetime      NULL,
  accounttime     datetime      NULL
)
GO
CREATE INDEX IX_dlyndx_date ON dlyndx (date)
GO
CREATE INDEX IX_dlyndx_Number ON dlyndx (VchType, Number)
GO

-- Rows of ordinary bills.
CREATE TABLE bakdly (
  dlyorder        int           IDENTITY(1,1) NOT NULL PRIMARY KEY,
  vchcode         int           NOT NULL,
  atypeid         varchar(25)   NOT NULL DEFAULT '',
  btypeid         varchar(25)   NOT NULL DEFAULT '',
  etypeid         varchar(25)   NOT NULL DEFAULT '',
  ktypeid         varchar(25)   NOT NULL DEFAULT '',
  ptypeid         varchar(25)   NOT NULL DEFAULT '',
  qty             numeric(18,4) NOT NULL DEFAULT 0,
  discount        numeric(18,4) NOT NULL DEFAULT 1,
  discountprice   numeric(18,4) NOT NULL DEFAULT 0,
  costtotal       numeric(18,4) NOT NULL DEFAULT 0,
  costprice       numeric(18,4) NOT NULL DEFAULT 0,
  price           numeric(18,4) NOT NULL DEFAULT 0,
  total           numeric(18,4) NOT NULL DEFAULT 0,
  taxprice        numeric(18,4) NOT NULL DEFAULT 0,
  taxtotal        numeric(18,4) NOT NULL DEFAULT 0,
  comment         varchar(255)  NOT NULL DEFAULT '',
  date            varchar(10)   NOT NULL DEFAULT '',
  usedtype        varchar(10)   NOT NULL DEFAULT '1',
  period          int           NOT NULL DEFAULT 0,
  tax_total       numeric(18,4) NOT NULL DEFAULT 0,
  tax             numeric(18,4) NOT NULL DEFAULT 0,
  discounttotal   numeric(18,4) NOT NULL DEFAULT 0,
  costmode        int           NOT NULL DEFAULT 0,
  vchtype         int           NOT NULL DEFAULT 0,
  unit            int           NOT NULL DEFAULT 1,
  dTypeId         varchar(25)   NOT NULL DEFAULT '',
  colorid         int           NOT NULL DEFAULT 0,
  Vipdiscount     numeric(18,4) NOT NULL DEFAULT 0,
  [convert]       numeric(18,4) NOT NULL DEFAULT 0,
  bargainTotal    numeric(18,4) NOT NULL DEFAULT 0,
  ifSupply        int           NOT NULL DEFAULT 0,
  MarketDiscount  numeric(18,4) NOT NULL DEFAULT 0,
  MarketDiscount1 numeric(18,4) NOT NULL DEFAULT 0,
  JoinCostPrice   numeric(18,4) NOT NULL DEFAULT 0,
  JoinCostTotal   numeric(18,4) NOT NULL DEFAULT 0,
  SaleMoney       numeric(18,4) NOT NULL DEFAULT 0,
  SaleMode        varchar(10)   NOT NULL DEFAULT '',
  BranchId        varchar(25)   NOT NULL DEFAULT '',
  PackCode        varchar(30)   NOT NULL DEFAULT '',
  PackRate        numeric(18,4) NOT NULL DEFAULT 0,
  PackQty         numeric(18,4) NOT NULL DEFAULT 0,
  BillType        int           NOT NULL DEFAULT 0,
  VipCardId       int           NOT NULL DEFAULT 0,
  CustValue1      varchar(50)   NOT NULL DEFAULT '',
  CustValue2      varchar(50)   NOT NULL DEFAULT '',
  CustValue3      varchar(50)   NOT NULL DEFAULT '',
  CustValue4      varchar(50)   NOT NULL DEFAULT '',
  CustValue5      varchar(50)   NOT NULL DEFAULT '',
  CustValue6      varchar(50)   NOT NULL DEFAULT '',
  RetailPrice     numeric(18,4) NOT NULL DEFAULT 0,
  PHRows          int           NOT NULL DEFAULT 0,
  UnitRate        numeric(18,4) NOT NULL DEFAULT 1,
  SingleUnit      int           NOT NULL DEFAULT 1,
  OPID            int           NOT NULL DEFAULT 0
)
GO
CREATE INDEX IX_bakdly_vchcode ON bakdly (vchcode)
GO

-- Colour/size breakdown of a bakdly row.
CREATE TABLE BakDlyDetaiL (
  ID              int           IDENTITY(1,1) NOT NULL PRIMARY KEY,
  DlyOrder        int           NOT NULL,
  SizeId          int           NOT NULL DEFAULT 0,
  ColorID         int           NOT NULL DEFAULT 0,
  Qty             numeric(18,4) NOT NULL DEFAULT 0,
  CostTotal       numeric(18,4) NOT NULL DEFAULT 0,
  Total           numeric(18,4) NOT NULL DEFAULT 0,
  TaxTotal        numeric(18,4) NOT NULL DEFAULT 0,
  Tax_Total       numeric(18,4) NOT NULL DEFAULT 0,
  BargainTotal    numeric(18,4) NOT NULL DEFAULT 0,
  [Convert]       numeric(18,4) NOT NULL DEFAULT 0,
  DiscountTotal   numeric(18,4) NOT NULL DEFAULT 0,
  SaleMoney       numeric(18,4) NOT NULL DEFAULT 0,
  JoinCostTotal   numeric(18,4) NOT NULL DEFAULT 0,
  phrows          int           NOT NULL DEFAULT 0,
  vchcode         int           NOT NULL DEFAULT 0,
  usedtype        varchar(10)   NOT NULL DEFAULT '1'
)
GO
CREATE INDEX IX_BakDlyDetaiL_DlyOrder ON BakDlyDetaiL (DlyOrder)
GO
CREATE INDEX IX_BakDlyDetaiL_vchcode ON BakDlyDetaiL (vchcode)
GO

-- Unique codes (one per physical item) on the rows of ordinary bills.
CREATE TABLE ptypeUniqueCode (
  ID              int           IDENTITY(1,1) NOT NULL PRIMARY KEY,
  vchcode         int           NOT NULL,
  dlyorder        int           NOT NULL,
  ptypeid         varchar(25)   NOT NULL DEFAULT '',
  SizeId          int           NOT NULL DEFAULT 0,
  ColorID         int           NOT NULL DEFAULT 0,
  UniqueCode      varchar(50)   NOT NULL DEFAULT ''
)
GO
CREATE INDEX IX_ptypeUniqueCode_vchcode ON ptypeUniqueCode (vchcode)
GO
CREATE INDEX IX_ptypeUniqueCode_UniqueCode ON ptypeUniqueCode (UniqueCode)
GO

-- Rows of orders. ToQty is what later bills have delivered of the row.
CREATE TABLE bakdlyOrder (
  dlyorder        int           IDENTITY(1,1) NOT NULL PRIMARY KEY,
  vchcode         int           NOT NULL,
  atypeid         varchar(25)   NOT NULL DEFAULT '',
  btypeid         varchar(25)   NOT NULL DEFAULT '',
  etypeid         varchar(25)   NOT NULL DEFAULT '',
  ktypeid         varchar(25)   NOT NULL DEFAULT '',
  ptypeid         varchar(25)   NOT NULL DEFAULT '',
  qty             numeric(18,4) NOT NULL DEFAULT 0,
  discount        numeric(18,4) NOT NULL DEFAULT 1,
  discountprice   numeric(18,4) NOT NULL DEFAULT 0,
  costtotal       numeric(18,4) NOT NULL DEFAULT 0,
  costprice       numeric(18,4) NOT NULL DEFAULT 0,
  price           numeric(18,4) NOT NULL DEFAULT 0,
  total           numeric(18,4) NOT NULL DEFAULT 0,
  taxprice        numeric(18,4) NOT NULL DEFAULT 0,
  taxtotal        numeric(18,4) NOT NULL DEFAULT 0,
  comment         varchar(255)  NOT NULL DEFAULT '',
  date            varchar(10)   NOT NULL DEFAULT '',
  period          int           NOT NULL DEFAULT 0,
  tax_total       numeric(18,4) NOT NULL DEFAULT 0,
  tax             numeric(18,4) NOT NULL DEFAULT 0,
  discounttotal   numeric(18,4) NOT NULL DEFAULT 0,
  costmode        int           NOT NULL DEFAULT 0,
  vchtype         int           NOT NULL DEFAULT 0,
  unit            int           NOT NULL DEFAULT 1,
  colorid         int           NOT NULL DEFAULT 0,
  bargainTotal    numeric(18,4) NOT NULL DEFAULT 0,
  ifSupply        int           NOT NULL DEFAULT 0,
  [convert]       numeric(18,4) NOT NULL DEFAULT 0,
  BranchId        varchar(25)   NOT NULL DEFAULT '',
  PackCode        varchar(30)   NOT NULL DEFAULT '',
  PackRate        numeric(18,4) NOT NULL DEFAULT 0,
  PackQty         numeric(18,4) NOT NULL DEFAULT 0,
  BillType        int           NOT NULL DEFAULT 0,
  CustValue1      varchar(50)   NOT NULL DEFAULT '',
  CustValue2      varchar(50)   NOT NULL DEFAULT '',
  CustValue3      varchar(50)   NOT NULL DEFAULT '',
  CustValue4      varchar(50)   NOT NULL DEFAULT '',
  CustValue5      varchar(50)   NOT NULL DEFAULT '',
  CustValue6      varchar(50)   NOT NULL DEFAULT '',
  RetailPrice     numeric(18,4) NOT NULL DEFAULT 0,
  UnitRate        numeric(18,4) NOT NULL DEFAULT 1,
  SingleUnit      int           NOT NULL DEFAULT 1,
  ToQty           numeric(18,4) NOT NULL DEFAULT 0
)
GO
CREATE INDEX IX_bakdlyOrder_vchcode ON bakdlyOrder (vchcode)
GO

CREATE TABLE bakdlyOrderDetaiL (
  ID              int           IDENTITY(1,1) NOT NULL PRIMARY KEY,
  DlyOrder        int           NOT NULL,
  SizeId          int           NOT NULL DEFAULT 0,
  ColorID         int           NOT NULL DEFAULT 0,
  Qty             numeric(18,4) NOT NULL DEFAULT 0,
  Total           numeric(18,4) NOT NULL DEFAULT 0,
  TaxTotal        numeric(18,4) NOT NULL DEFAULT 0,
  Tax_Total       numeric(18,4) NOT NULL DEFAULT 0,
  BargainTotal    numeric(18,4) NOT NULL DEFAULT 0,
  [Convert]       numeric(18,4) NOT NULL DEFAULT 0,
  DiscountTotal   numeric(18,4) NOT NULL DEFAULT 0,
  CostTotal       numeric(18,4) NOT NULL DEFAULT 0
)
GO
CREATE INDEX IX_bakdlyOrderDetaiL_DlyOrder ON bakdlyOrderDetaiL (DlyOrder)
GO

-- Rows of stock-check bills: the counted quantity beside the stock the
-- client showed when counting.
CREATE TABLE DlyChecked (
  ID              int           IDENTITY(1,1) NOT NULL PRIMARY KEY,
  vchcode         int           NOT NULL,
  KTypeID         varchar(25)   NOT NULL DEFAULT '',
  PTypeID         varchar(25)   NOT NULL DEFAULT '',
  CostMode        int           NOT NULL DEFAULT 0,
  CheckedNumber   numeric(18,4) NOT NULL DEFAULT 0,
  Tag             int           NOT NULL DEFAULT 0,
  colorid         int           NOT NULL DEFAULT 0,
  sizeid          int           NOT NULL DEFAULT 0,
  StockQty        numeric(18,4) NOT NULL DEFAULT 0,
  date            varchar(10)   NOT NULL DEFAULT '',
  retailprice     numeric(18,4) NOT NULL DEFAULT 0,
  total           numeric(18,4) NOT NULL DEFAULT 0,
  costprice       numeric(18,4) NOT NULL DEFAULT 0,
  OrderId         int           NOT NULL DEFAULT 0,
  CustValue1      varchar(50)   NOT NULL DEFAULT '',
  CustValue2      varchar(50)   NOT NULL DEFAULT '',
  CustValue3      varchar(50)   NOT NULL DEFAULT '',
  CustValue4      varchar(50)   NOT NULL DEFAULT '',
  CustValue5      varchar(50)   NOT NULL DEFAULT '',
  CustValue6      varchar(50)   NOT NULL DEFAULT ''
)
GO
CREATE INDEX IX_DlyChecked_vchcode ON DlyChecked (vchcode)
GO

-- Approval steps of bills. ifaudit 1 approved, 0 waiting, -1 rejected;
-- billindextype 1 an ordinary bill, 2 an order.
CREATE TABLE auditingBill (
  ID              int           IDENTITY(1,1) NOT NULL PRIMARY KEY,
  vchcode         int           NOT NULL,
  billindextype   int           NOT NULL DEFAULT 1,
  ifaudit         int           NOT NULL DEFAULT 0,
  AuditLevel      int           NOT NULL DEFAULT 1,
  ETypeId         varchar(25)   NOT NULL DEFAULT '',
  AuditDate       varchar(10)   NOT NULL DEFAULT '',
  Comment         varchar(255)  NOT NULL DEFAULT ''
)
GO
CREATE INDEX IX_auditingBill_vchcode ON auditingBill (vchcode)
GO

-- Stock movements of posted bills, one per row and colour/size; qty in base
-- units, signed (in positive), costtotal the signed cost of the movement.
-- usedtype 1 rows go the voucher type's way, 2 (the goods coming back in an
-- exchange) the other way.
CREATE TABLE dlydata (
  ID              int           IDENTITY(1,1) NOT NULL PRIMARY KEY,
  vchcode         int           NOT NULL,
  vchtype         int           NOT NULL DEFAULT 0,
  date            varchar(10)   NOT NULL DEFAULT '',
  ktypeid         varchar(25)   NOT NULL DEFAULT '',
  ptypeid         varchar(25)   NOT NULL DEFAULT '',
  ColorId         int           NOT NULL DEFAULT 0,
  SizeId          int           NOT NULL DEFAULT 0,
  qty             numeric(18,4) NOT NULL DEFAULT 0,
  price           numeric(18,4) NOT NULL DEFAULT 0,
  total           numeric(18,4) NOT NULL DEFAULT 0,
  costprice       numeric(18,4) NOT NULL DEFAULT 0,
  costtotal       numeric(18,4) NOT NULL DEFAULT 0,
  usedtype        int           NOT NULL DEFAULT 1,
  phrows          int           NOT NULL DEFAULT 0,
  singleunit      int           NOT NULL DEFAULT 1,
  unitrate        numeric(18,4) NOT NULL DEFAULT 1,
  btypeid         varchar(25)   NOT NULL DEFAULT '',
  etypeid         varchar(25)   NOT NULL DEFAULT '',
  BranchId        varchar(25)   NOT NULL DEFAULT '',
  dlyorder        int           NOT NULL DEFAULT 0
)
GO
CREATE INDEX IX_dlydata_vchcode ON dlydata (vchcode)
GO
CREATE INDEX IX_dlydata_date ON dlydata (date)
GO

-- Account entries of posted bills; total is debit positive.
CREATE TABLE dlya (
  ID              int           IDENTITY(1,1) NOT NULL PRIMARY KEY,
  vchcode         int           NOT NULL,
  vchtype         int           NOT NULL DEFAULT 0,
  date            varchar(10)   NOT NULL DEFAULT '',
  atypeid         varchar(25)   NOT NULL DEFAULT '',
  btypeid         varchar(25)   NOT NULL DEFAULT '',
  etypeid         varchar(25)   NOT NULL DEFAULT '',
  total           numeric(18,4) NOT NULL DEFAULT 0,
  comment         varchar(255)  NOT NULL DEFAULT ''
)
GO
CREATE INDEX IX_dlya_vchcode ON dlya (vchcode)
GO
CREATE INDEX IX_dlya_date ON dlya (date)
GO

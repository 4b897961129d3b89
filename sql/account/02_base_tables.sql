-- Account set: base records. Records of the kinds A, B, D, E, K and P are
-- trees keyed by text: a child's typeId is its parent's typeId followed by
-- five digits, top-level records hang below ParId '00000'. Classes (sonnum
-- above 0) group records; bills use the leaves. Colours and sizes have
-- integer keys.

-- Accounts. SysNo gives the fixed accounts the programs look up by number
-- (p_cw_getatypeid); Total is the balance, debit positive.
CREATE TABLE atype (
  typeId      varchar(25)   NOT NULL PRIMARY KEY,
  ParId       varchar(25)   NOT NULL DEFAULT '00000',
  leveal      smallint      NOT NULL DEFAULT 1,
  sonnum      int           NOT NULL DEFAULT 0,
  soncount    int           NOT NULL DEFAULT 0,
  UserCode    varchar(26)   NOT NULL DEFAULT '',
  FullName    varchar(66)   NOT NULL DEFAULT '',
  Name        varchar(30)   NOT NULL DEFAULT '',
  SysNo       int           NOT NULL DEFAULT 0,
  SubjectType int           NOT NULL DEFAULT 0,
  Total       numeric(18,4) NOT NULL DEFAULT 0,
  deleted     tinyint       NOT NULL DEFAULT 0,
  Comment     varchar(255)  NOT NULL DEFAULT ''
)
GO
CREATE INDEX IX_atype_SysNo ON atype (SysNo)
GO

-- Departments.
CREATE TABLE dtype (
  typeId      varchar(25)   NOT NULL PRIMARY KEY,
  ParId       varchar(25)   NOT NULL DEFAULT '00000',
  leveal      smallint      NOT NULL DEFAULT 1,
  sonnum      int           NOT NULL DEFAULT 0,
  soncount    int           NOT NULL DEFAULT 0,
  UserCode    varchar(26)   NOT NULL DEFAULT '',
  FullName    varchar(66)   NOT NULL DEFAULT '',
  Name        varchar(30)   NOT NULL DEFAULT '',
  deleted     tinyint       NOT NULL DEFAULT 0,
  Comment     varchar(255)  NOT NULL DEFAULT ''
)
GO

-- Employees (sales staff, buyers, shop assistants).
CREATE TABLE etype (
  typeId      varchar(25)   NOT NULL PRIMARY KEY,
  ParId       varchar(25)   NOT NULL DEFAULT '00000',
  leveal      smallint      NOT NULL DEFAULT 1,
  sonnum      int           NOT NULL DEFAULT 0,
  soncount    int           NOT NULL DEFAULT 0,
  UserCode    varchar(26)   NOT NULL DEFAULT '',
  FullName    varchar(66)   NOT NULL DEFAULT '',
  Name        varchar(30)   NOT NULL DEFAULT '',
  DTypeId     varchar(25)   NOT NULL DEFAULT '',
  BranchId    varchar(25)   NOT NULL DEFAULT '',
  Job         varchar(30)   NOT NULL DEFAULT '',
  Tel         varchar(66)   NOT NULL DEFAULT '',
  deleted     tinyint       NOT NULL DEFAULT 0,
  Comment     varchar(255)  NOT NULL DEFAULT ''
)
GO

-- Branches: the head office and its shops. Bills carry the branch that made
-- them (BranchId) and, for transfers, the receiving one (BranchId2).
CREATE TABLE Branch (
  BranchId    varchar(25)   NOT NULL PRIMARY KEY,
  FullName    varchar(66)   NOT NULL DEFAULT '',
  IsHead      tinyint       NOT NULL DEFAULT 0,
  IsShop      tinyint       NOT NULL DEFAULT 0,
  Address     varchar(100)  NOT NULL DEFAULT '',
  Tel         varchar(66)   NOT NULL DEFAULT '',
  deleted     tinyint       NOT NULL DEFAULT 0
)
GO

-- Sales counters inside a shop (bills' SiteId).
CREATE TABLE Site (
  SiteId      int           NOT NULL PRIMARY KEY,
  BranchId    varchar(25)   NOT NULL DEFAULT '',
  FullName    varchar(66)   NOT NULL DEFAULT '',
  deleted     tinyint       NOT NULL DEFAULT 0
)
GO

-- Warehouses and shop stock rooms. KType 0 a warehouse, 1 a shop's stock.
CREATE TABLE ktype (
  typeId      varchar(25)   NOT NULL PRIMARY KEY,
  ParId       varchar(25)   NOT NULL DEFAULT '00000',
  leveal      smallint      NOT NULL DEFAULT 1,
  sonnum      int           NOT NULL DEFAULT 0,
  soncount    int           NOT NULL DEFAULT 0,
  UserCode    varchar(26)   NOT NULL DEFAULT '',
  FullName    varchar(66)   NOT NULL DEFAULT '',
  Name        varchar(30)   NOT NULL DEFAULT '',
  KType       tinyint       NOT NULL DEFAULT 0,
  BranchId    varchar(25)   NOT NULL DEFAULT '',
  Address     varchar(100)  NOT NULL DEFAULT '',
  Person      varchar(30)   NOT NULL DEFAULT '',
  Tel         varchar(66)   NOT NULL DEFAULT '',
  deleted     tinyint       NOT NULL DEFAULT 0,
  Comment     varchar(255)  NOT NULL DEFAULT ''
)
GO

-- Customers and suppliers. BType 1 customer, 2 supplier, 3 both. ArTotal is
-- what the unit owes us, ApTotal what we owe it. PriceType chooses the
-- price it buys at (1 retail, 2 wholesale, 3 VIP); Discount is a percentage.
CREATE TABLE btype (
  typeId      varchar(25)   NOT NULL PRIMARY KEY,
  ParId       varchar(25)   NOT NULL DEFAULT '00000',
  leveal      smallint      NOT NULL DEFAULT 1,
  sonnum      int           NOT NULL DEFAULT 0,
  soncount    int           NOT NULL DEFAULT 0,
  UserCode    varchar(26)   NOT NULL DEFAULT '',
  FullName    varchar(66)   NOT NULL DEFAULT '',
  Name        varchar(30)   NOT NULL DEFAULT '',
  BType       tinyint       NOT NULL DEFAULT 1,
  Area        varchar(30)   NOT NULL DEFAULT '',
  Address     varchar(100)  NOT NULL DEFAULT '',
  Person      varchar(30)   NOT NULL DEFAULT '',
  Tel         varchar(66)   NOT NULL DEFAULT '',
  Fax         varchar(30)   NOT NULL DEFAULT '',
  PostCode    varchar(10)   NOT NULL DEFAULT '',
  Email       varchar(50)   NOT NULL DEFAULT '',
  TaxNumber   varchar(30)   NOT NULL DEFAULT '',
  Bank        varchar(50)   NOT NULL DEFAULT '',
  BankAccount varchar(30)   NOT NULL DEFAULT '',
  PriceType   tinyint       NOT NULL DEFAULT 2,
  Discount    numeric(18,4) NOT NULL DEFAULT 100,
  CreditLimit numeric(18,4) NOT NULL DEFAULT 0,
  ArTotal     numeric(18,4) NOT NULL DEFAULT 0,
  ApTotal     numeric(18,4) NOT NULL DEFAULT 0,
  BranchId    varchar(25)   NOT NULL DEFAULT '',
  deleted     tinyint       NOT NULL DEFAULT 0,
  Comment     varchar(255)  NOT NULL DEFAULT ''
)
GO

-- Brands and seasons of the products.
CREATE TABLE PinPai (
  PinPaiId    int           NOT NULL PRIMARY KEY,
  FullName    varchar(50)   NOT NULL DEFAULT '',
  deleted     tinyint       NOT NULL DEFAULT 0
)
GO

CREATE TABLE Season (
  SeasonId    int           NOT NULL PRIMARY KEY,
  FullName    varchar(30)   NOT NULL DEFAULT '',
  deleted     tinyint       NOT NULL DEFAULT 0
)
GO

-- Colours, grouped for the client's colour pickers.
CREATE TABLE ColorGroup (
  ColorGroupId int          NOT NULL PRIMARY KEY,
  FullName     varchar(30)  NOT NULL DEFAULT ''
)
GO

CREATE TABLE ColorType (
  ColorId      int          IDENTITY(1,1) NOT NULL PRIMARY KEY,
  ColorCode    varchar(10)  NOT NULL DEFAULT '',
  FullName     varchar(30)  NOT NULL DEFAULT '',
  ColorGroupId int          NOT NULL DEFAULT 0,
  deleted      tinyint      NOT NULL DEFAULT 0
)
GO

-- Sizes, and the size groups a product takes its size range from (a shirt
-- S..XXL, trousers 28..36, shoes 35..44). Ordinal orders a group's columns.
CREATE TABLE SizeType (
  SizeId       int          IDENTITY(1,1) NOT NULL PRIMARY KEY,
  SizeCode     varchar(10)  NOT NULL DEFAULT '',
  FullName     varchar(30)  NOT NULL DEFAULT '',
  deleted      tinyint      NOT NULL DEFAULT 0
)
GO

CREATE TABLE SizeGroup (
  SizeGroupId  int          NOT NULL PRIMARY KEY,
  FullName     varchar(30)  NOT NULL DEFAULT ''
)
GO

CREATE TABLE SizeGroupDetail (
  SizeGroupId  int          NOT NULL,
  SizeId       int          NOT NULL,
  Ordinal      int          NOT NULL DEFAULT 0,
  PRIMARY KEY (SizeGroupId, SizeId)
)
GO

-- Products. Prices are per base unit (Unit1): RetailPrice, TradePrice
-- (wholesale), VipPrice and PreBuyPrice (the usual purchase price, also the
-- cost of goods that arrive without one). CostMode 0 moving average.
CREATE TABLE ptype (
  typeId       varchar(25)   NOT NULL PRIMARY KEY,
  ParId        varchar(25)   NOT NULL DEFAULT '00000',
  leveal       smallint      NOT NULL DEFAULT 1,
  sonnum       int           NOT NULL DEFAULT 0,
  soncount     int           NOT NULL DEFAULT 0,
  UserCode     varchar(26)   NOT NULL DEFAULT '',
  FullName     varchar(66)   NOT NULL DEFAULT '',
  Name         varchar(30)   NOT NULL DEFAULT '',
  Standard     varchar(60)   NOT NULL DEFAULT '',
  Type         varchar(60)   NOT NULL DEFAULT '',
  Area         varchar(30)   NOT NULL DEFAULT '',
  Material     varchar(60)   NOT NULL DEFAULT '',
  Sex          tinyint       NOT NULL DEFAULT 0,
  PinPaiId     int           NOT NULL DEFAULT 0,
  SeasonId     int           NOT NULL DEFAULT 0,
  YearNo       int           NOT NULL DEFAULT 0,
  SizeGroupId  int           NOT NULL DEFAULT 0,
  Unit1        varchar(8)    NOT NULL DEFAULT '',
  CostMode     int           NOT NULL DEFAULT 0,
  RetailPrice  numeric(18,4) NOT NULL DEFAULT 0,
  TradePrice   numeric(18,4) NOT NULL DEFAULT 0,
  VipPrice     numeric(18,4) NOT NULL DEFAULT 0,
  PreBuyPrice  numeric(18,4) NOT NULL DEFAULT 0,
  UpperLimit   numeric(18,4) NOT NULL DEFAULT 0,
  LowerLimit   numeric(18,4) NOT NULL DEFAULT 0,
  BarCode      varchar(30)   NOT NULL DEFAULT '',
  UseUniqueCode tinyint      NOT NULL DEFAULT 0,
  CreateDate   varchar(10)   NOT NULL DEFAULT '',
  deleted      tinyint       NOT NULL DEFAULT 0,
  Comment      varchar(255)  NOT NULL DEFAULT ''
)
GO

-- Units of a product: OrdId 1 is the base unit (rate 1); a box of 12 pairs
-- is OrdId 2 with URate 12. Bill rows name the unit by OrdId.
CREATE TABLE PtypeUnit (
  PtypeId      varchar(25)   NOT NULL,
  OrdId        int           NOT NULL,
  Unit         varchar(8)    NOT NULL DEFAULT '',
  URate        numeric(18,4) NOT NULL DEFAULT 1,
  BarCode      varchar(30)   NOT NULL DEFAULT '',
  RetailPrice  numeric(18,4) NOT NULL DEFAULT 0,
  PRIMARY KEY (PtypeId, OrdId)
)
GO

-- The colours a product is made in.
CREATE TABLE PtypeColor (
  PtypeId      varchar(25)   NOT NULL,
  ColorId      int           NOT NULL,
  Ordinal      int           NOT NULL DEFAULT 0,
  PRIMARY KEY (PtypeId, ColorId)
)
GO

-- Bar codes of single colour/size variants (one per product, colour and size).
CREATE TABLE PtypeBarCode (
  BarCode      varchar(30)   NOT NULL PRIMARY KEY,
  PtypeId      varchar(25)   NOT NULL,
  ColorId      int           NOT NULL DEFAULT 0,
  SizeId       int           NOT NULL DEFAULT 0
)
GO

-- VIP card types and cards.
CREATE TABLE VipCardTypes (
  CardTypeID   int           IDENTITY(1,1) NOT NULL PRIMARY KEY,
  TypeName     varchar(30)   NOT NULL DEFAULT '',
  Discount     numeric(18,4) NOT NULL DEFAULT 100,
  IntegralRate numeric(18,4) NOT NULL DEFAULT 1,
  usevipprice  int           NOT NULL DEFAULT 0,
  MinTotal     numeric(18,4) NOT NULL DEFAULT 0,
  ValidMonths  int           NOT NULL DEFAULT 24,
  deleted      tinyint       NOT NULL DEFAULT 0,
  Comment      varchar(255)  NOT NULL DEFAULT ''
)
GO

CREATE TABLE VIPCards (
  CardID            int            IDENTITY(1,1) NOT NULL PRIMARY KEY,
  CardNo            varchar(18)    NOT NULL DEFAULT '',
  HandOutDate       varchar(10)    NULL,
  ValidDate         varchar(10)    NULL,
  HandOutDept       varchar(25)    NULL,
  CardTypeID        int            NULL,
  CardState         smallint       NULL,
  HolderName        varchar(66)    NULL,
  HolderID          varchar(18)    NULL,
  HolderTel         varchar(66)    NULL,
  HolderAdd         varchar(66)    NULL,
  HolderPhoto       image          NULL,
  Birthday          varchar(10)    NULL,
  Holderwork        varchar(50)    NULL,
  Comment           varchar(255)   NULL,
  LastDate          varchar(10)    NULL,
  LastTotal         numeric(24,10) NULL,
  LastRate          int            NULL,
  LastDiscountTotal numeric(24,10) NULL,
  NowTotal          numeric(24,10) NULL,
  NowRate           int            NULL,
  NowDiscountTotal  numeric(24,10) NULL,
  BtypeID           varchar(25)    NULL,
  UsedCount         int            NULL,
  PeriodTotal       numeric(24,10) NULL,
  usevipprice       int            NULL,
  password          varchar(20)    NULL,
  ConsumeAbility    numeric(24,10) NULL,
  SaveMoney         numeric(24,10) NULL,
  AllConsume        numeric(24,10) NULL,
  AllIntegral       int            NULL,
  DoIntegral        int            NULL,
  UndoIntegral      int            NULL,
  favourable        numeric(24,10) NULL,
  BackTotal         numeric(24,10) NULL,
  UndoTotal         numeric(24,10) NULL,
  LJXFJFJE          numeric(24,2)  NULL
)
GO
CREATE UNIQUE INDEX IX_VIPCards_CardNo ON VIPCards (CardNo)
GO

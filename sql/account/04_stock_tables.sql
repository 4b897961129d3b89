-- Account set: stock and balances. ColorId and SizeId 0 stand for goods kept
-- without colour or size.

-- Real stock: what posted bills have left in each warehouse, with its cost
-- (Total; the moving-average cost price is Total / Qty).
CREATE TABLE GoodsStocks (
  ktypeid     varchar(25)   NOT NULL,
  ptypeid     varchar(25)   NOT NULL,
  ColorId     int           NOT NULL DEFAULT 0,
  SizeId      int           NOT NULL DEFAULT 0,
  Qty         numeric(18,4) NOT NULL DEFAULT 0,
  Total       numeric(18,4) NOT NULL DEFAULT 0,
  PRIMARY KEY (ktypeid, ptypeid, ColorId, SizeId)
)
GO

-- Virtual stock: real stock plus what saved, unposted bills and open orders
-- will move (a sales order reserves, a purchase order is expected).
CREATE TABLE VirtualStocks (
  ktypeid     varchar(25)   NOT NULL,
  ptypeid     varchar(25)   NOT NULL,
  ColorId     int           NOT NULL DEFAULT 0,
  SizeId      int           NOT NULL DEFAULT 0,
  Qty         numeric(18,4) NOT NULL DEFAULT 0,
  PRIMARY KEY (ktypeid, ptypeid, ColorId, SizeId)
)
GO

-- What each saved, unposted bill has put into virtual stock, so that the
-- same quantities come out again whatever happens to the bill's rows.
CREATE TABLE VirtualStockBill (
  vchcode     int           NOT NULL,
  ktypeid     varchar(25)   NOT NULL,
  ptypeid     varchar(25)   NOT NULL,
  ColorId     int           NOT NULL DEFAULT 0,
  SizeId      int           NOT NULL DEFAULT 0,
  Qty         numeric(18,4) NOT NULL DEFAULT 0,
  PRIMARY KEY (vchcode, ktypeid, ptypeid, ColorId, SizeId)
)
GO

-- Opening balances of each period; period 0 is the opening of the books,
-- period n the balances carried over by the n-th year-end closing.
CREATE TABLE GoodsStocksIni (
  PeriodNo    int           NOT NULL,
  ktypeid     varchar(25)   NOT NULL,
  ptypeid     varchar(25)   NOT NULL,
  ColorId     int           NOT NULL DEFAULT 0,
  SizeId      int           NOT NULL DEFAULT 0,
  Qty         numeric(18,4) NOT NULL DEFAULT 0,
  Total       numeric(18,4) NOT NULL DEFAULT 0,
  PRIMARY KEY (PeriodNo, ktypeid, ptypeid, ColorId, SizeId)
)
GO

CREATE TABLE BtypeIni (
  PeriodNo    int           NOT NULL,
  btypeid     varchar(25)   NOT NULL,
  ArTotal     numeric(18,4) NOT NULL DEFAULT 0,
  ApTotal     numeric(18,4) NOT NULL DEFAULT 0,
  PRIMARY KEY (PeriodNo, btypeid)
)
GO

CREATE TABLE AtypeIni (
  PeriodNo    int           NOT NULL,
  atypeid     varchar(25)   NOT NULL,
  Total       numeric(18,4) NOT NULL DEFAULT 0,
  PRIMARY KEY (PeriodNo, atypeid)
)
GO

-- Where each uniquely coded item is: State 1 in the warehouse KtypeId,
-- 0 gone out (sold, returned to the supplier, written off).
CREATE TABLE UniqueCodeStock (
  UniqueCode  varchar(50)   NOT NULL PRIMARY KEY,
  PtypeId     varchar(25)   NOT NULL DEFAULT '',
  ColorId     int           NOT NULL DEFAULT 0,
  SizeId      int           NOT NULL DEFAULT 0,
  KtypeId     varchar(25)   NOT NULL DEFAULT '',
  State       tinyint       NOT NULL DEFAULT 0,
  LastVchCode int           NOT NULL DEFAULT 0
)
GO

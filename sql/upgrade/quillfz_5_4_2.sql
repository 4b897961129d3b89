-- Account set upgrade 5.4.1 -> 5.4.2: care labels and pictures of products,
-- and a stock look-up per colour and size for the clients' bill forms.
-- Batches are separated by GO lines. Every batch checks what is there
-- before it adds anything, so the script can run again on an upgraded set.

IF NOT EXISTS (SELECT 1 FROM syscolumns WHERE id = object_id('ptype') AND name = 'WashCare')
  ALTER TABLE ptype ADD WashCare varchar(100) NOT NULL DEFAULT ''
GO

IF NOT EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('PtypePicture') AND type = 'U')
  CREATE TABLE PtypePicture (
    PtypeId  varchar(25)  NOT NULL,
    Ordinal  int          NOT NULL,
    Picture  image        NULL,
    Comment  varchar(100) NOT NULL DEFAULT '',
    PRIMARY KEY (PtypeId, Ordinal)
  )
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('FZGetStockQty') AND type = 'P')
  DROP PROCEDURE FZGetStockQty
GO
-- Real and virtual stock of one product in one warehouse (empty: every
-- warehouse), one row per colour and size.
CREATE PROCEDURE FZGetStockQty
  @szPtypeId varchar(25),
  @szKtypeId varchar(25) = ''
AS
  SET NOCOUNT ON
  SELECT k.ktypeid, k.ptypeid, k.ColorId, k.SizeId,
         isnull(g.Qty, 0) AS Qty, isnull(v.Qty, 0) AS VirtualQty, isnull(g.Total, 0) AS Total
    FROM (SELECT ktypeid, ptypeid, ColorId, SizeId FROM GoodsStocks WHERE ptypeid = @szPtypeId
          UNION
          SELECT ktypeid, ptypeid, ColorId, SizeId FROM VirtualStocks WHERE ptypeid = @szPtypeId) k
    LEFT JOIN GoodsStocks g
      ON g.ktypeid = k.ktypeid AND g.ptypeid = k.ptypeid AND g.ColorId = k.ColorId AND g.SizeId = k.SizeId
    LEFT JOIN VirtualStocks v
      ON v.ktypeid = k.ktypeid AND v.ptypeid = k.ptypeid AND v.ColorId = k.ColorId AND v.SizeId = k.SizeId
   WHERE isnull(@szKtypeId, '') = '' OR k.ktypeid = @szKtypeId
   ORDER BY k.ktypeid, k.ColorId, k.SizeId
  RETURN 0
GO

IF NOT EXISTS (SELECT 1 FROM SysData WHERE Name = 'PrintWashCare')
  INSERT INTO SysData (Name, Value, Comment) VALUES ('PrintWashCare', '1', '吊牌打印洗涤说明')
GO

UPDATE SysData SET Value = '5.4.2' WHERE Name = 'DBVersion' AND Value < '5.4.2'
GO

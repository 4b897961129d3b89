-- Account set: how bills move stock. A saved, unposted bill counts in
-- virtual stock (FZModifyVirtualGoods); posting (FZBillAccount) writes the
-- ledgers and moves real stock, costs and balances.

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('FZ_BillMove') AND type = 'V')
  DROP VIEW FZ_BillMove
GO
-- The stock movements of ordinary bills: one per colour/size row (or per
-- bill row without a breakdown), in base units, signed by the voucher
-- type's direction; rows of usedtype 2 (goods coming back in an exchange)
-- go the other way. Side 2 is the receiving warehouse of a transfer.
CREATE VIEW FZ_BillMove AS
SELECT b.vchcode, b.dlyorder, 1 AS Side, b.ktypeid, b.ptypeid, d.ColorID AS ColorId, d.SizeId,
       d.Qty * (CASE WHEN b.UnitRate > 0 THEN b.UnitRate ELSE 1 END) * v.StockDir
         * (CASE WHEN b.usedtype = '2' THEN -1 ELSE 1 END) AS Qty,
       d.Total AS Total
  FROM bakdly b
  JOIN dlyndx n ON n.VchCode = b.vchcode
  JOIN vchtype v ON v.vchtype = n.VchType
  JOIN BakDlyDetaiL d ON d.DlyOrder = b.dlyorder
 WHERE v.StockDir <> 0
UNION ALL
SELECT b.vchcode, b.dlyorder, 1, b.ktypeid, b.ptypeid, b.colorid, 0,
       b.qty * (CASE WHEN b.UnitRate > 0 THEN b.UnitRate ELSE 1 END) * v.StockDir
         * (CASE WHEN b.usedtype = '2' THEN -1 ELSE 1 END),
       b.total
  FROM bakdly b
  JOIN dlyndx n ON n.VchCode = b.vchcode
  JOIN vchtype v ON v.vchtype = n.VchType
 WHERE v.StockDir <> 0
   AND NOT EXISTS (SELECT 1 FROM BakDlyDetaiL d WHERE d.DlyOrder = b.dlyorder)
UNION ALL
SELECT b.vchcode, b.dlyorder, 2, n.ktypeid2, b.ptypeid, d.ColorID, d.SizeId,
       d.Qty * (CASE WHEN b.UnitRate > 0 THEN b.UnitRate ELSE 1 END) * v.StockDir2
         * (CASE WHEN b.usedtype = '2' THEN -1 ELSE 1 END),
       d.Total
  FROM bakdly b
  JOIN dlyndx n ON n.VchCode = b.vchcode
  JOIN vchtype v ON v.vchtype = n.VchType
  JOIN BakDlyDetaiL d ON d.DlyOrder = b.dlyorder
 WHERE v.StockDir2 <> 0
UNION ALL
SELECT b.vchcode, b.dlyorder, 2, n.ktypeid2, b.ptypeid, b.colorid, 0,
       b.qty * (CASE WHEN b.UnitRate > 0 THEN b.UnitRate ELSE 1 END) * v.StockDir2
         * (CASE WHEN b.usedtype = '2' THEN -1 ELSE 1 END),
       b.total
  FROM bakdly b
  JOIN dlyndx n ON n.VchCode = b.vchcode
  JOIN vchtype v ON v.vchtype = n.VchType
 WHERE v.StockDir2 <> 0
   AND NOT EXISTS (SELECT 1 FROM BakDlyDetaiL d WHERE d.DlyOrder = b.dlyorder)
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('FZ_OrderMove') AND type = 'V')
  DROP VIEW FZ_OrderMove
GO
-- What open orders will move: a sales order reserves (out), a purchase
-- order is expected (in), a transfer order both.
CREATE VIEW FZ_OrderMove AS
SELECT b.vchcode, b.dlyorder, 1 AS Side, b.ktypeid, b.ptypeid, d.ColorID AS ColorId, d.SizeId,
       d.Qty * (CASE WHEN b.UnitRate > 0 THEN b.UnitRate ELSE 1 END) * v.StockDir AS Qty
  FROM bakdlyOrder b
  JOIN dlyndx n ON n.VchCode = b.vchcode
  JOIN vchtype v ON v.vchtype = n.VchType
  JOIN bakdlyOrderDetaiL d ON d.DlyOrder = b.dlyorder
 WHERE v.StockDir <> 0
UNION ALL
SELECT b.vchcode, b.dlyorder, 1, b.ktypeid, b.ptypeid, b.colorid, 0,
       b.qty * (CASE WHEN b.UnitRate > 0 THEN b.UnitRate ELSE 1 END) * v.StockDir
  FROM bakdlyOrder b
  JOIN dlyndx n ON n.VchCode = b.vchcode
  JOIN vchtype v ON v.vchtype = n.VchType
 WHERE v.StockDir <> 0
   AND NOT EXISTS (SELECT 1 FROM bakdlyOrderDetaiL d WHERE d.DlyOrder = b.dlyorder)
UNION ALL
SELECT b.vchcode, b.dlyorder, 2, n.ktypeid2, b.ptypeid, d.ColorID, d.SizeId,
       d.Qty * (CASE WHEN b.UnitRate > 0 THEN b.UnitRate ELSE 1 END) * v.StockDir2
  FROM bakdlyOrder b
  JOIN dlyndx n ON n.VchCode = b.vchcode
  JOIN vchtype v ON v.vchtype = n.VchType
  JOIN bakdlyOrderDetaiL d ON d.DlyOrder = b.dlyorder
 WHERE v.StockDir2 <> 0
UNION ALL
SELECT b.vchcode, b.dlyorder, 2, n.ktypeid2, b.ptypeid, b.colorid, 0,
       b.qty * (CASE WHEN b.UnitRate > 0 THEN b.UnitRate ELSE 1 END) * v.StockDir2
  FROM bakdlyOrder b
  JOIN dlyndx n ON n.VchCode = b.vchcode
  JOIN vchtype v ON v.vchtype = n.VchType
 WHERE v.StockDir2 <> 0
   AND NOT EXISTS (SELECT 1 FROM bakdlyOrderDetaiL d WHERE d.DlyOrder = b.dlyorder)
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('FZModifyVirtualGoods') AND type = 'P')
  DROP PROCEDURE FZModifyVirtualGoods
GO
-- Puts a bill into virtual stock (@nAction 1) or takes it out again (0).
-- @nKind 1 an ordinary bill ('bakdly' rows), 2 an order ('DlyOrder' rows);
-- @szTableName names the same rows and @szWhere is not used (both stay for
-- the callers' argument list). What a bill put in is recorded, so taking it
-- out removes exactly that even after its rows have changed, and putting it
-- in again first takes the old quantities out. A posted bill is in real
-- stock and is not put in. Returns 0; -1 bad arguments or no such bill;
-- -9 a database error.
CREATE PROCEDURE FZModifyVirtualGoods
  @szTableName varchar(50),
  @nVchType    int,
  @nVchCode    int,
  @nAction     int,
  @szWhere     varchar(255),
  @nKind       int
AS
  SET NOCOUNT ON
  DECLARE @err int
  SET @err = 0
  IF @nAction NOT IN (0, 1) OR @nKind NOT IN (1, 2)
    RETURN -1
  IF @nAction = 1 AND NOT EXISTS (SELECT 1 FROM dlyndx WHERE VchCode = @nVchCode)
    RETURN -1

  UPDATE VirtualStocks SET Qty = s.Qty - v.Qty
    FROM VirtualStocks s, VirtualStockBill v
   WHERE v.vchcode = @nVchCode AND s.ktypeid = v.ktypeid AND s.ptypeid = v.ptypeid
     AND s.ColorId = v.ColorId AND s.SizeId = v.SizeId
  SET @err = @err + @@ERROR
  DELETE FROM VirtualStockBill WHERE vchcode = @nVchCode
  SET @err = @err + @@ERROR

  IF @nAction = 1 AND NOT EXISTS (SELECT 1 FROM dlyndx WHERE VchCode = @nVchCode AND Posted <> 0)
  BEGIN
    IF @nKind = 1
      INSERT INTO VirtualStockBill (vchcode, ktypeid, ptypeid, ColorId, SizeId, Qty)
      SELECT @nVchCode, ktypeid, ptypeid, ColorId, SizeId, sum(Qty)
        FROM FZ_BillMove WHERE vchcode = @nVchCode
       GROUP BY ktypeid, ptypeid, ColorId, SizeId
      HAVING sum(Qty) <> 0
    ELSE
      INSERT INTO VirtualStockBill (vchcode, ktypeid, ptypeid, ColorId, SizeId, Qty)
      SELECT @nVchCode, ktypeid, ptypeid, ColorId, SizeId, sum(Qty)
        FROM FZ_OrderMove WHERE vchcode = @nVchCode
       GROUP BY ktypeid, ptypeid, ColorId, SizeId
      HAVING sum(Qty) <> 0
    SET @err = @err + @@ERROR

    INSERT INTO VirtualStocks (ktypeid, ptypeid, ColorId, SizeId, Qty)
    SELECT v.ktypeid, v.ptypeid, v.ColorId, v.SizeId, 0
      FROM VirtualStockBill v
     WHERE v.vchcode = @nVchCode
       AND NOT EXISTS (SELECT 1 FROM VirtualStocks s
                        WHERE s.ktypeid = v.ktypeid AND s.ptypeid = v.ptypeid
                          AND s.ColorId = v.ColorId AND s.SizeId = v.SizeId)
    SET @err = @err + @@ERROR
    UPDATE VirtualStocks SET Qty = s.Qty + v.Qty
      FROM VirtualStocks s, VirtualStockBill v
     WHERE v.vchcode = @nVchCode AND s.ktypeid = v.ktypeid AND s.ptypeid = v.ptypeid
       AND s.ColorId = v.ColorId AND s.SizeId = v.SizeId
    SET @err = @err + @@ERROR
  END
  IF @err <> 0
    RETURN -9
  RETURN 0
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('FZBillAccount') AND type = 'P')
  DROP PROCEDURE FZBillAccount
GO
-- Posts a saved bill: its stock movements go to dlydata and real stock (at
-- moving-average cost; purchases bring their own price in), its account
-- entries to dlya and the account and unit balances, its unique codes to
-- UniqueCodeStock, a VIP sale to the card; what the bill had put into
-- virtual stock is replaced by the real movements. A stock-check bill
-- moves each counted item from the book stock to the counted quantity.
-- Returns 0; -1 no such bill, -2 already posted, -3 an order (orders are
-- not posted), -5 a closed period, -7 stock would go below zero (unless
-- the setting AllowNegativeStock is 1), -8 a unique code that is not where
-- the bill takes it from, or is already in stock where it brings it, -9 a
-- database error (nothing is changed then).
CREATE PROCEDURE FZBillAccount
  @nVchCode int
AS
  SET NOCOUNT ON
  DECLARE @vchtype int, @posted tinyint, @date varchar(10), @btypeid varchar(25),
          @etypeid varchar(25), @ktypeid2 varchar(25), @payAtype varchar(25),
          @payTotal numeric(18,4), @billTotal numeric(18,4), @branch varchar(25), @vip int,
          @kind tinyint, @fkind tinyint, @sign smallint, @costFromPrice tinyint,
          @dir smallint, @dir2 smallint, @ret int, @tc int, @err int,
          @amount numeric(18,4), @cost numeric(18,4), @stockIn numeric(18,4),
          @pay numeric(18,4), @moneyAtype varchar(25), @allowNegative varchar(255),
          @acCash varchar(25), @acAr varchar(25), @acAp varchar(25), @acStock varchar(25),
          @acIncome varchar(25), @acCost varchar(25), @acAdjust varchar(25)

  SELECT @vchtype = VchType, @posted = Posted, @date = date, @btypeid = btypeid,
         @etypeid = etypeid, @ktypeid2 = ktypeid2, @payAtype = ATypeId, @payTotal = ATypeTotal,
         @billTotal = Total, @branch = BranchId, @vip = VIPCardID
    FROM dlyndx WHERE VchCode = @nVchCode
  IF @vchtype IS NULL
    RETURN -1
  IF @posted <> 0
    RETURN -2
  SELECT @kind = BillKind, @fkind = FinanceKind, @sign = AmountSign,
         @costFromPrice = CostFromPrice, @dir = StockDir, @dir2 = StockDir2
    FROM vchtype WHERE vchtype = @vchtype
  IF @kind IS NULL OR @kind = 2
    RETURN -3
  EXEC @ret = FZCheckBillDate @date
  IF @ret <> 0
    RETURN @ret
  EXEC p_cw_getatypeid 1, @acCash OUTPUT
  EXEC p_cw_getatypeid 3, @acAr OUTPUT
  EXEC p_cw_getatypeid 4, @acAp OUTPUT
  EXEC p_cw_getatypeid 5, @acStock OUTPUT
  EXEC p_cw_getatypeid 6, @acIncome OUTPUT
  EXEC p_cw_getatypeid 7, @acCost OUTPUT
  EXEC p_cw_getatypeid 8, @acAdjust OUTPUT

  CREATE TABLE #FZPost (
    Side      int           NOT NULL,
    dlyorder  int           NOT NULL,
    ktypeid   varchar(25)   NOT NULL,
    ptypeid   varchar(25)   NOT NULL,
    ColorId   int           NOT NULL,
    SizeId    int           NOT NULL,
    Qty       numeric(18,4) NOT NULL,
    Total     numeric(18,4) NOT NULL,
    CostPrice numeric(18,4) NOT NULL DEFAULT 0,
    CostTotal numeric(18,4) NOT NULL DEFAULT 0
  )
  IF @kind = 1
    INSERT INTO #FZPost (Side, dlyorder, ktypeid, ptypeid, ColorId, SizeId, Qty, Total)
    SELECT Side, dlyorder, ktypeid, ptypeid, ColorId, SizeId, Qty, Total
      FROM FZ_BillMove WHERE vchcode = @nVchCode AND Qty <> 0
  IF @kind = 3
    INSERT INTO #FZPost (Side, dlyorder, ktypeid, ptypeid, ColorId, SizeId, Qty, Total)
    SELECT 1, 0, c.KTypeID, c.PTypeID, c.colorid, c.sizeid, c.Counted - isnull(g.Qty, 0), 0
      FROM (SELECT KTypeID, PTypeID, colorid, sizeid, sum(CheckedNumber) AS Counted
              FROM DlyChecked WHERE vchcode = @nVchCode
             GROUP BY KTypeID, PTypeID, colorid, sizeid) c
      LEFT JOIN GoodsStocks g
        ON g.ktypeid = c.KTypeID AND g.ptypeid = c.PTypeID
       AND g.ColorId = c.colorid AND g.SizeId = c.sizeid
     WHERE c.Counted - isnull(g.Qty, 0) <> 0

  -- Refusals, before anything changes.
  SET @allowNegative = '0'
  SELECT @allowNegative = Value FROM SysData WHERE Name = 'AllowNegativeStock'
  IF @allowNegative <> '1' AND EXISTS (
       SELECT 1
         FROM (SELECT ktypeid, ptypeid, ColorId, SizeId, sum(Qty) AS dQty FROM #FZPost
                GROUP BY ktypeid, ptypeid, ColorId, SizeId) s
         LEFT JOIN GoodsStocks g
           ON g.ktypeid = s.ktypeid AND g.ptypeid = s.ptypeid
          AND g.ColorId = s.ColorId AND g.SizeId = s.SizeId
        WHERE s.dQty < 0 AND isnull(g.Qty, 0) + s.dQty < 0)
  BEGIN
    DROP TABLE #FZPost
    RETURN -7
  END
  IF @kind = 1 AND EXISTS (
       SELECT 1
         FROM ptypeUniqueCode u
         JOIN bakdly b ON b.dlyorder = u.dlyorder
         JOIN UniqueCodeStock s ON s.UniqueCode = u.UniqueCode
        WHERE u.vchcode = @nVchCode
          AND ((@dir * (CASE WHEN b.usedtype = '2' THEN -1 ELSE 1 END) < 0
                AND (s.State <> 1 OR s.KtypeId <> b.ktypeid))
            OR (@dir * (CASE WHEN b.usedtype = '2' THEN -1 ELSE 1 END) > 0 AND s.State = 1)))
  BEGIN
    DROP TABLE #FZPost
    RETURN -8
  END

  -- Cost prices: the warehouse's moving average before this bill, else the
  -- product's usual purchase price; purchases bring their own; the
  -- receiving side of a transfer takes the sending side's.
  UPDATE #FZPost SET CostPrice = p.PreBuyPrice
    FROM #FZPost m, ptype p
   WHERE p.typeId = m.ptypeid
  UPDATE #FZPost SET CostPrice = round(g.Total / g.Qty, 4)
    FROM #FZPost m, GoodsStocks g
   WHERE g.ktypeid = m.ktypeid AND g.ptypeid = m.ptypeid AND g.ColorId = m.ColorId
     AND g.SizeId = m.SizeId AND g.Qty > 0
  IF @costFromPrice = 1
    UPDATE #FZPost SET CostPrice = round(Total / Qty, 4) WHERE Qty > 0 AND Total <> 0
  IF @dir2 <> 0
  BEGIN
    SELECT dlyorder, ColorId, SizeId, max(CostPrice) AS CostPrice
      INTO #FZSendCost
      FROM #FZPost WHERE Side = 1
     GROUP BY dlyorder, ColorId, SizeId
    UPDATE #FZPost SET CostPrice = c.CostPrice
      FROM #FZPost m, #FZSendCost c
     WHERE m.Side = 2 AND c.dlyorder = m.dlyorder AND c.ColorId = m.ColorId AND c.SizeId = m.SizeId
    DROP TABLE #FZSendCost
  END
  UPDATE #FZPost SET CostTotal = round(CostPrice * Qty, 2)

  SET @tc = @@TRANCOUNT
  IF @tc = 0
    BEGIN TRANSACTION
  ELSE
    SAVE TRANSACTION FZBillAccount
  SET @err = 0

  -- Goods ledger and real stock.
  INSERT INTO dlydata (vchcode, vchtype, date, ktypeid, ptypeid, ColorId, SizeId, qty, price, total,
                       costprice, costtotal, usedtype, phrows, singleunit, unitrate, btypeid,
                       etypeid, BranchId, dlyorder)
  SELECT @nVchCode, @vchtype, @date, m.ktypeid, m.ptypeid, m.ColorId, m.SizeId, m.Qty,
         CASE WHEN m.Qty <> 0 THEN round(m.Total / abs(m.Qty), 4) ELSE 0 END,
         CASE WHEN m.Qty < 0 THEN -m.Total ELSE m.Total END,
         m.CostPrice, m.CostTotal,
         CASE WHEN b.usedtype = '2' THEN 2 ELSE 1 END,
         isnull(b.PHRows, 0), isnull(b.SingleUnit, 1), isnull(b.UnitRate, 1),
         isnull(@btypeid, ''), isnull(@etypeid, ''), isnull(@branch, ''), m.dlyorder
    FROM #FZPost m
    LEFT JOIN bakdly b ON b.dlyorder = m.dlyorder
  SET @err = @err + @@ERROR

  INSERT INTO GoodsStocks (ktypeid, ptypeid, ColorId, SizeId, Qty, Total)
  SELECT DISTINCT m.ktypeid, m.ptypeid, m.ColorId, m.SizeId, 0, 0
    FROM #FZPost m
   WHERE NOT EXISTS (SELECT 1 FROM GoodsStocks g
                      WHERE g.ktypeid = m.ktypeid AND g.ptypeid = m.ptypeid
                        AND g.ColorId = m.ColorId AND g.SizeId = m.SizeId)
  SET @err = @err + @@ERROR
  UPDATE GoodsStocks SET Qty = g.Qty + s.dQty, Total = g.Total + s.dTotal
    FROM GoodsStocks g,
         (SELECT ktypeid, ptypeid, ColorId, SizeId, sum(Qty) AS dQty, sum(CostTotal) AS dTotal
            FROM #FZPost GROUP BY ktypeid, ptypeid, ColorId, SizeId) s
   WHERE g.ktypeid = s.ktypeid AND g.ptypeid = s.ptypeid
     AND g.ColorId = s.ColorId AND g.SizeId = s.SizeId
  SET @err = @err + @@ERROR

  -- Virtual stock: the bill's unposted quantities out, its real movements in.
  EXEC @ret = FZModifyVirtualGoods 'bakdly', @vchtype, @nVchCode, 0, '', 1
  IF @ret <> 0
    SET @err = @err + 1
  INSERT INTO VirtualStocks (ktypeid, ptypeid, ColorId, SizeId, Qty)
  SELECT DISTINCT m.ktypeid, m.ptypeid, m.ColorId, m.SizeId, 0
    FROM #FZPost m
   WHERE NOT EXISTS (SELECT 1 FROM VirtualStocks s
                      WHERE s.ktypeid = m.ktypeid AND s.ptypeid = m.ptypeid
                        AND s.ColorId = m.ColorId AND s.SizeId = m.SizeId)
  SET @err = @err + @@ERROR
  UPDATE VirtualStocks SET Qty = v.Qty + s.dQty
    FROM VirtualStocks v,
         (SELECT ktypeid, ptypeid, ColorId, SizeId, sum(Qty) AS dQty
            FROM #FZPost GROUP BY ktypeid, ptypeid, ColorId, SizeId) s
   WHERE v.ktypeid = s.ktypeid AND v.ptypeid = s.ptypeid
     AND v.ColorId = s.ColorId AND v.SizeId = s.SizeId
  SET @err = @err + @@ERROR

  -- Unique codes: where each item is after the bill.
  IF @kind = 1
  BEGIN
    INSERT INTO UniqueCodeStock (UniqueCode, PtypeId, ColorId, SizeId, KtypeId, State, LastVchCode)
    SELECT u.UniqueCode, max(u.ptypeid), max(u.ColorID), max(u.SizeId), '', 0, 0
      FROM ptypeUniqueCode u
     WHERE u.vchcode = @nVchCode
       AND NOT EXISTS (SELECT 1 FROM UniqueCodeStock s WHERE s.UniqueCode = u.UniqueCode)
     GROUP BY u.UniqueCode
    SET @err = @err + @@ERROR
    UPDATE UniqueCodeStock
       SET PtypeId = u.ptypeid, ColorId = u.ColorID, SizeId = u.SizeId,
           KtypeId = CASE WHEN @dir2 <> 0 THEN @ktypeid2 ELSE b.ktypeid END,
           State = CASE WHEN @dir2 <> 0 THEN 1
                        WHEN @dir * (CASE WHEN b.usedtype = '2' THEN -1 ELSE 1 END) > 0 THEN 1
                        ELSE 0 END,
           LastVchCode = @nVchCode
      FROM UniqueCodeStock s, ptypeUniqueCode u, bakdly b
     WHERE u.vchcode = @nVchCode AND b.dlyorder = u.dlyorder AND s.UniqueCode = u.UniqueCode
    SET @err = @err + @@ERROR
  END

  -- Account entries (debit positive) and balances.
  CREATE TABLE #FZEntry (
    atypeid varchar(25)   NOT NULL,
    btypeid varchar(25)   NOT NULL,
    total   numeric(18,4) NOT NULL
  )
  SELECT @cost = -isnull(sum(CostTotal), 0) FROM #FZPost
  SELECT @amount = isnull(sum(CASE WHEN usedtype = '2' THEN -total ELSE total END), 0) * @sign
    FROM bakdly WHERE vchcode = @nVchCode
  SET @pay = CASE WHEN isnull(@payAtype, '') = '' THEN 0 ELSE isnull(@payTotal, 0) * @sign END
  SET @moneyAtype = CASE WHEN isnull(@payAtype, '') = '' THEN @acCash ELSE @payAtype END
  IF @fkind = 1
  BEGIN
    INSERT INTO #FZEntry VALUES (@acAr, isnull(@btypeid, ''), @amount)
    INSERT INTO #FZEntry VALUES (@acIncome, '', -@amount)
    INSERT INTO #FZEntry VALUES (@acCost, '', @cost)
    INSERT INTO #FZEntry VALUES (@acStock, '', -@cost)
    INSERT INTO #FZEntry VALUES (@moneyAtype, '', @pay)
    INSERT INTO #FZEntry VALUES (@acAr, isnull(@btypeid, ''), -@pay)
  END
  IF @fkind = 2
  BEGIN
    SET @stockIn = -@cost
    INSERT INTO #FZEntry VALUES (@acStock, '', @stockIn)
    INSERT INTO #FZEntry VALUES (@acAp, isnull(@btypeid, ''), -@amount)
    INSERT INTO #FZEntry VALUES (@acAdjust, '', @amount - @stockIn)
    INSERT INTO #FZEntry VALUES (@acAp, isnull(@btypeid, ''), @pay)
    INSERT INTO #FZEntry VALUES (@moneyAtype, '', -@pay)
  END
  IF @fkind IN (3, 4)
    SET @pay = (CASE WHEN isnull(@billTotal, 0) <> 0 THEN @billTotal ELSE isnull(@payTotal, 0) END) * @sign
  IF @fkind = 3
  BEGIN
    INSERT INTO #FZEntry VALUES (@moneyAtype, '', @pay)
    INSERT INTO #FZEntry VALUES (@acAr, isnull(@btypeid, ''), -@pay)
  END
  IF @fkind = 4
  BEGIN
    INSERT INTO #FZEntry VALUES (@acAp, isnull(@btypeid, ''), @pay)
    INSERT INTO #FZEntry VALUES (@moneyAtype, '', -@pay)
  END
  IF @fkind = 5
  BEGIN
    INSERT INTO #FZEntry VALUES (@acStock, '', -@cost)
    INSERT INTO #FZEntry VALUES (@acAdjust, '', @cost)
  END
  SET @err = @err + @@ERROR

  INSERT INTO dlya (vchcode, vchtype, date, atypeid, btypeid, etypeid, total, comment)
  SELECT @nVchCode, @vchtype, @date, atypeid, btypeid, isnull(@etypeid, ''), sum(total), ''
    FROM #FZEntry
   WHERE total <> 0 AND atypeid <> ''
   GROUP BY atypeid, btypeid
  HAVING sum(total) <> 0
  SET @err = @err + @@ERROR
  UPDATE atype SET Total = a.Total + s.dTotal
    FROM atype a, (SELECT atypeid, sum(total) AS dTotal FROM #FZEntry GROUP BY atypeid) s
   WHERE a.typeId = s.atypeid
  SET @err = @err + @@ERROR
  -- Receivable entries change what the unit owes us, payable ones (credit
  -- positive) what we owe it.
  UPDATE btype SET ArTotal = b.ArTotal + s.dAr, ApTotal = b.ApTotal + s.dAp
    FROM btype b,
         (SELECT btypeid,
                 sum(CASE WHEN atypeid = @acAr THEN total ELSE 0 END) AS dAr,
                 sum(CASE WHEN atypeid = @acAp THEN -total ELSE 0 END) AS dAp
            FROM #FZEntry WHERE btypeid <> '' GROUP BY btypeid) s
   WHERE b.typeId = s.btypeid
  SET @err = @err + @@ERROR

  IF @fkind = 1 AND isnull(@vip, 0) > 0
  BEGIN
    UPDATE VIPCards
       SET UsedCount = isnull(c.UsedCount, 0) + 1, LastDate = @date, LastTotal = @amount,
           AllConsume = isnull(c.AllConsume, 0) + @amount,
           AllIntegral = isnull(c.AllIntegral, 0) + convert(int, floor(@amount * t.IntegralRate))
      FROM VIPCards c, VipCardTypes t
     WHERE c.CardID = @vip AND t.CardTypeID = c.CardTypeID
    SET @err = @err + @@ERROR
  END

  UPDATE dlyndx SET Posted = 1, accounttime = getdate() WHERE VchCode = @nVchCode
  SET @err = @err + @@ERROR

  DROP TABLE #FZEntry
  DROP TABLE #FZPost
  IF @err <> 0
  BEGIN
    IF @tc = 0
      ROLLBACK TRANSACTION
    ELSE
      ROLLBACK TRANSACTION FZBillAccount
    RETURN -9
  END
  IF @tc = 0
    COMMIT TRANSACTION
  RETURN 0
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('FZDeleteBill') AND type = 'P')
  DROP PROCEDURE FZDeleteBill
GO
-- Deletes an unposted bill of any kind with its rows, approvals and what it
-- had put into virtual stock. Returns 0; -1 no such bill, -2 posted, -9 a
-- database error (nothing is changed then).
CREATE PROCEDURE FZDeleteBill
  @nVchCode int
AS
  SET NOCOUNT ON
  DECLARE @tc int, @err int, @ret int
  IF NOT EXISTS (SELECT 1 FROM dlyndx WHERE VchCode = @nVchCode)
    RETURN -1
  IF EXISTS (SELECT 1 FROM dlyndx WHERE VchCode = @nVchCode AND Posted <> 0)
    RETURN -2
  SET @tc = @@TRANCOUNT
  IF @tc = 0
    BEGIN TRANSACTION
  ELSE
    SAVE TRANSACTION FZDeleteBill
  SET @err = 0
  EXEC @ret = FZModifyVirtualGoods '', 0, @nVchCode, 0, '', 1
  IF @ret <> 0 SET @err = @err + 1
  EXEC @ret = FZDeleteDly 'bakdly', @nVchCode
  IF @ret <> 0 SET @err = @err + 1
  EXEC @ret = FZDeleteDly 'bakdlyorder', @nVchCode
  IF @ret <> 0 SET @err = @err + 1
  EXEC @ret = FZDeleteDly 'DlyChecked', @nVchCode
  IF @ret <> 0 SET @err = @err + 1
  DELETE FROM auditingBill WHERE vchcode = @nVchCode
  SET @err = @err + @@ERROR
  DELETE FROM dlyndx WHERE VchCode = @nVchCode
  SET @err = @err + @@ERROR
  IF @err <> 0
  BEGIN
    IF @tc = 0
      ROLLBACK TRANSACTION
    ELSE
      ROLLBACK TRANSACTION FZDeleteBill
    RETURN -9
  END
  IF @tc = 0
    COMMIT TRANSACTION
  RETURN 0
GO

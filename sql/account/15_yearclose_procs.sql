-- Account set: year-end closing.

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('FZYearClose_CS') AND type = 'P')
  DROP PROCEDURE FZYearClose_CS
GO
-- Closes the books up to @szCloseDate (yyyy-mm-dd; empty: the last day of
-- the previous year). Carries every balance over into the next period's
-- opening balances: stock per warehouse, product, colour and size with its
-- cost, receivables and payables per unit, accounts, where the income and
-- expense accounts are emptied into profit carried forward. Bills dated up
-- to the closing date can no longer be saved, posted or changed.
-- Returns 0 with a summary in @szMessage; -1 a date that is not yyyy-mm-dd,
-- is not after the last closing or lies in the future; -2 unposted bills
-- (not orders) dated up to the closing date; -9 a database error (nothing
-- is changed then). The work grows with the bills of the period.
CREATE PROCEDURE FZYearClose_CS
  @szCloseDate  varchar(10) = '',
  @szOperatorID varchar(25) = '',
  @szMessage    varchar(255) = '' OUTPUT
AS
  SET NOCOUNT ON
  DECLARE @close varchar(10), @last varchar(10), @today varchar(10), @period int,
          @open int, @bills int, @tc int, @err int, @acAr varchar(25), @acAp varchar(25),
          @acProfit varchar(25), @profit numeric(18,4), @begin varchar(10)

  SET @today = convert(varchar(10), getdate(), 120)
  SET @close = isnull(@szCloseDate, '')
  IF @close = ''
    SET @close = convert(varchar(4), year(getdate()) - 1) + '-12-31'
  SET @last = ''
  SELECT @last = Value FROM SysData WHERE Name = 'YearCloseDate'
  IF datalength(@close) <> 10 OR @close NOT LIKE '[12][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9]'
     OR isdate(replace(@close, '-', '')) = 0 OR @close <= @last OR @close > @today
  BEGIN
    SET @szMessage = '结账日期不正确：' + @close
    RETURN -1
  END
  SELECT @open = count(*)
    FROM dlyndx n JOIN vchtype v ON v.vchtype = n.VchType
   WHERE n.Posted = 0 AND v.BillKind <> 2 AND n.date > @last AND n.date <= @close
  IF @open > 0
  BEGIN
    SET @szMessage = '结账日期之前还有' + convert(varchar(10), @open) + '张单据未过账'
    RETURN -2
  END
  SELECT @bills = count(*) FROM dlyndx WHERE Posted <> 0 AND date > @last AND date <= @close
  SET @period = 0
  SELECT @period = max(PeriodNo) FROM YearCloseLog
  SET @period = isnull(@period, 0) + 1
  SET @begin = CASE WHEN @last = '' THEN '' ELSE convert(varchar(10), dateadd(day, 1, convert(datetime, @last, 120)), 120) END
  EXEC p_cw_getatypeid 3, @acAr OUTPUT
  EXEC p_cw_getatypeid 4, @acAp OUTPUT
  EXEC p_cw_getatypeid 11, @acProfit OUTPUT

  SET @tc = @@TRANCOUNT
  IF @tc = 0
    BEGIN TRANSACTION
  ELSE
    SAVE TRANSACTION FZYearClose_CS
  SET @err = 0

  -- Stock: last opening plus the period's movements.
  INSERT INTO GoodsStocksIni (PeriodNo, ktypeid, ptypeid, ColorId, SizeId, Qty, Total)
  SELECT @period, ktypeid, ptypeid, ColorId, SizeId, sum(Qty), sum(Total)
    FROM (SELECT ktypeid, ptypeid, ColorId, SizeId, Qty, Total
            FROM GoodsStocksIni WHERE PeriodNo = @period - 1
          UNION ALL
          SELECT ktypeid, ptypeid, ColorId, SizeId, qty, costtotal
            FROM dlydata WHERE date > @last AND date <= @close) x
   GROUP BY ktypeid, ptypeid, ColorId, SizeId
  HAVING sum(Qty) <> 0 OR sum(Total) <> 0
  SET @err = @err + @@ERROR

  -- Accounts: last opening plus the period's entries; income and expenses
  -- (profit-and-loss subject types) start the new period at zero and their
  -- balance goes to profit carried forward (credit: negative).
  CREATE TABLE #FZAtypeBal (atypeid varchar(25) NOT NULL PRIMARY KEY, Total numeric(18,4) NOT NULL)
  INSERT INTO #FZAtypeBal (atypeid, Total)
  SELECT atypeid, sum(Total)
    FROM (SELECT atypeid, Total FROM AtypeIni WHERE PeriodNo = @period - 1
          UNION ALL
          SELECT atypeid, total FROM dlya WHERE date > @last AND date <= @close) x
   GROUP BY atypeid
  SET @err = @err + @@ERROR
  SELECT @profit = isnull(sum(b.Total), 0)
    FROM #FZAtypeBal b JOIN atype a ON a.typeId = b.atypeid
   WHERE a.SubjectType IN (4, 5, 6, 7, 10, 11, 12, 14, 15)
  DELETE FROM #FZAtypeBal
   WHERE atypeid IN (SELECT typeId FROM atype WHERE SubjectType IN (4, 5, 6, 7, 10, 11, 12, 14, 15))
  SET @err = @err + @@ERROR
  IF @profit <> 0 AND isnull(@acProfit, '') <> ''
  BEGIN
    IF NOT EXISTS (SELECT 1 FROM #FZAtypeBal WHERE atypeid = @acProfit)
      INSERT INTO #FZAtypeBal (atypeid, Total) VALUES (@acProfit, 0)
    UPDATE #FZAtypeBal SET Total = Total + @profit WHERE atypeid = @acProfit
    SET @err = @err + @@ERROR
  END
  INSERT INTO AtypeIni (PeriodNo, atypeid, Total)
  SELECT @period, atypeid, Total FROM #FZAtypeBal WHERE Total <> 0
  SET @err = @err + @@ERROR
  DROP TABLE #FZAtypeBal

  -- Current account balances: the new opening plus what is dated later.
  UPDATE atype SET Total = isnull((SELECT i.Total FROM AtypeIni i
                                    WHERE i.PeriodNo = @period AND i.atypeid = atype.typeId), 0)
                         + isnull((SELECT sum(d.total) FROM dlya d
                                    WHERE d.atypeid = atype.typeId AND d.date > @close), 0)
  SET @err = @err + @@ERROR

  -- Units: what they owe us and what we owe them.
  INSERT INTO BtypeIni (PeriodNo, btypeid, ArTotal, ApTotal)
  SELECT @period, btypeid, sum(ArTotal), sum(ApTotal)
    FROM (SELECT btypeid, ArTotal, ApTotal FROM BtypeIni WHERE PeriodNo = @period - 1
          UNION ALL
          SELECT btypeid,
                 CASE WHEN atypeid = @acAr THEN total ELSE 0 END,
                 CASE WHEN atypeid = @acAp THEN -total ELSE 0 END
            FROM dlya WHERE btypeid <> '' AND date > @last AND date <= @close) x
   GROUP BY btypeid
  HAVING sum(ArTotal) <> 0 OR sum(ApTotal) <> 0
  SET @err = @err + @@ERROR

  INSERT INTO YearCloseLog (PeriodNo, BeginDate, CloseDate, OperatorId, CloseTime, BillCount)
  VALUES (@period, @begin, @close, isnull(@szOperatorID, ''), getdate(), @bills)
  SET @err = @err + @@ERROR
  EXEC SetSysValue 'YearCloseDate', @close
  EXEC SetSysValue 'PeriodNo', @period
  SET @err = @err + @@ERROR

  IF @err <> 0
  BEGIN
    IF @tc = 0
      ROLLBACK TRANSACTION
    ELSE
      ROLLBACK TRANSACTION FZYearClose_CS
    SET @szMessage = '年终结账失败'
    RETURN -9
  END
  IF @tc = 0
    COMMIT TRANSACTION
  SET @szMessage = '已结账至' + @close + '，共结转' + convert(varchar(10), @bills) + '张单据'
  RETURN 0
GO

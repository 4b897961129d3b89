-- Demo account set only: its bills are generated relative to a fixed day
-- (SysData DemoDateAnchor) so that the template is the same on every build;
-- setting up a demo moves every date by the days from that day to today, so
-- the newest bills are today's. Bill numbers carry their date and move too.

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('FZDemoShiftDates') AND type = 'P')
  DROP PROCEDURE FZDemoShiftDates
GO
-- Moves the demo's dates so that the anchor day becomes @szToday (empty:
-- today), and makes @szToday the new anchor, so a second run on the same
-- day changes nothing. @nDays tells how many days they moved (negative:
-- back). Returns 0; -1 when there is no anchor or a date is not yyyy-mm-dd;
-- -9 a database error (nothing moved then).
CREATE PROCEDURE FZDemoShiftDates
  @szToday varchar(10) = '',
  @nDays   int = 0 OUTPUT
AS
  SET NOCOUNT ON
  DECLARE @anchor varchar(10), @today varchar(10), @days int, @err int, @tc int
  SET @anchor = ''
  SELECT @anchor = Value FROM SysData WHERE Name = 'DemoDateAnchor'
  SET @today = isnull(@szToday, '')
  IF @today = ''
    SET @today = convert(varchar(10), getdate(), 120)
  IF datalength(@anchor) <> 10 OR isdate(replace(@anchor, '-', '')) = 0
     OR datalength(@today) <> 10 OR isdate(replace(@today, '-', '')) = 0
    RETURN -1
  SET @days = datediff(day, convert(datetime, @anchor, 120), convert(datetime, @today, 120))
  SET @nDays = 0
  IF @days = 0
    RETURN 0

  SET @tc = @@TRANCOUNT
  IF @tc = 0
    BEGIN TRANSACTION
  ELSE
    SAVE TRANSACTION FZDemoShiftDates
  SET @err = 0

  UPDATE dlyndx
     SET Number = replace(Number, replace(date, '-', ''),
                          replace(convert(varchar(10), dateadd(day, @days, convert(datetime, date, 120)), 120), '-', '')),
         date = convert(varchar(10), dateadd(day, @days, convert(datetime, date, 120)), 120),
         InputTime = dateadd(day, @days, InputTime),
         accounttime = dateadd(day, @days, accounttime)
   WHERE date <> ''
  SET @err = @err + @@ERROR
  UPDATE dlyndx SET ToDate = convert(varchar(10), dateadd(day, @days, convert(datetime, ToDate, 120)), 120)
   WHERE ToDate <> ''
  SET @err = @err + @@ERROR
  UPDATE dlyndx SET GatheringDate = convert(varchar(10), dateadd(day, @days, convert(datetime, GatheringDate, 120)), 120)
   WHERE GatheringDate <> ''
  SET @err = @err + @@ERROR
  UPDATE bakdly SET date = convert(varchar(10), dateadd(day, @days, convert(datetime, date, 120)), 120)
   WHERE date <> ''
  SET @err = @err + @@ERROR
  UPDATE bakdlyOrder SET date = convert(varchar(10), dateadd(day, @days, convert(datetime, date, 120)), 120)
   WHERE date <> ''
  SET @err = @err + @@ERROR
  UPDATE DlyChecked SET date = convert(varchar(10), dateadd(day, @days, convert(datetime, date, 120)), 120)
   WHERE date <> ''
  SET @err = @err + @@ERROR
  UPDATE dlydata SET date = convert(varchar(10), dateadd(day, @days, convert(datetime, date, 120)), 120)
   WHERE date <> ''
  SET @err = @err + @@ERROR
  UPDATE dlya SET date = convert(varchar(10), dateadd(day, @days, convert(datetime, date, 120)), 120)
   WHERE date <> ''
  SET @err = @err + @@ERROR
  UPDATE auditingBill SET AuditDate = convert(varchar(10), dateadd(day, @days, convert(datetime, AuditDate, 120)), 120)
   WHERE AuditDate <> ''
  SET @err = @err + @@ERROR
  UPDATE ptype SET CreateDate = convert(varchar(10), dateadd(day, @days, convert(datetime, CreateDate, 120)), 120)
   WHERE CreateDate <> ''
  SET @err = @err + @@ERROR
  UPDATE VIPCards SET HandOutDate = convert(varchar(10), dateadd(day, @days, convert(datetime, HandOutDate, 120)), 120)
   WHERE HandOutDate <> ''
  SET @err = @err + @@ERROR
  UPDATE VIPCards SET ValidDate = convert(varchar(10), dateadd(day, @days, convert(datetime, ValidDate, 120)), 120)
   WHERE ValidDate <> ''
  SET @err = @err + @@ERROR
  UPDATE VIPCards SET LastDate = convert(varchar(10), dateadd(day, @days, convert(datetime, LastDate, 120)), 120)
   WHERE LastDate <> ''
  SET @err = @err + @@ERROR

  -- The running numbers are keyed by day: move them as a whole, since
  -- moving one day onto another that has not moved yet would collide.
  SELECT VchType, convert(varchar(10), dateadd(day, @days, convert(datetime, NumberDate, 120)), 120) AS NumberDate,
         LastNo
    INTO #FZDemoNumbers
    FROM VchNumber
  SET @err = @err + @@ERROR
  DELETE FROM VchNumber
  SET @err = @err + @@ERROR
  INSERT INTO VchNumber (VchType, NumberDate, LastNo)
  SELECT VchType, NumberDate, LastNo FROM #FZDemoNumbers
  SET @err = @err + @@ERROR
  DROP TABLE #FZDemoNumbers

  UPDATE SysData SET Value = convert(varchar(10), dateadd(day, @days, convert(datetime, Value, 120)), 120)
   WHERE Name IN ('StartDate', 'YearCloseDate') AND Value <> ''
  SET @err = @err + @@ERROR
  UPDATE SysData SET Value = @today WHERE Name = 'DemoDateAnchor'
  SET @err = @err + @@ERROR

  IF @err <> 0
  BEGIN
    IF @tc = 0
      ROLLBACK TRANSACTION
    ELSE
      ROLLBACK TRANSACTION FZDemoShiftDates
    RETURN -9
  END
  IF @tc = 0
    COMMIT TRANSACTION
  SET @nDays = @days
  RETURN 0
GO
